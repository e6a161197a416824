// Where the variant reader takes its bytes from: a small source interface,
// with a memory and a stdio implementation. Standard C++ only, so that a
// gdk-pixbuf loader can use it as well as gemimg.
//
// Deciding a file's row padding (or between the two 9-word true-colour
// forms) may need the image data twice: once for a walk of the records
// without output, once for the read. A source that can Rewind() allows it.
// A source that cannot (a pipe) gets no walk: the reader then takes the
// first candidate of the rules (8-pixel padding, the plug-in's own form) and
// says it assumed it. gemimg stages standard input in a temporary file, and
// a loader that is fed its bytes holds the file in memory, so both hand
// over sources that rewind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace imgcodec {

class ByteSource {
public:
  virtual ~ByteSource() = default;
  // Reads up to n bytes into buffer; returns how many were read. Fewer than
  // n only at the end of the data or on a failure (Failed() then says so).
  virtual size_t Read(uint8_t* buffer, size_t n) = 0;
  // Goes back to the first byte the source had; false when it cannot.
  virtual bool Rewind() { return false; }
  // Whether a read failed (as opposed to the data ending).
  virtual bool Failed() const { return false; }
};

// Bytes held by the caller, who keeps them alive while the source is used.
class MemorySource : public ByteSource {
public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Read(uint8_t* buffer, size_t n) override;
  bool Rewind() override {
    at_ = 0;
    return true;
  }

private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// An open stdio stream (binary), from its position when the source is made.
// It rewinds when the stream can seek; the caller closes the stream.
class StdioSource : public ByteSource {
public:
  explicit StdioSource(std::FILE* file);
  size_t Read(uint8_t* buffer, size_t n) override;
  bool Rewind() override;
  bool Failed() const override { return failed_; }

private:
  std::FILE* file_;
  long long start_ = -1; // -1: the stream cannot seek
  bool failed_ = false;
};

} // namespace imgcodec
