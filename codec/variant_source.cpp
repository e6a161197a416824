/*
 * Supplies input bytes from a memory block or a stdio file. Read returns the count delivered,
 * fewer than asked at the end of the data; StdioSource notes its starting position when built so
 * that Rewind can return there.
 */
#include "imgcodec/variant_source.h"

#include <cstring>

namespace imgcodec {

namespace {

long long Tell(std::FILE* file) {
#ifdef _WIN32
  return _ftelli64(file);
#else
  return ftello(file);
#endif
}

bool Seek(std::FILE* file, long long at) {
#ifdef _WIN32
  return _fseeki64(file, at, SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(at), SEEK_SET) == 0;
#endif
}

} // namespace

size_t MemorySource::Read(uint8_t* buffer, size_t n) {
  const size_t left = size_ - at_;
  const size_t take = n < left ? n : left;
  if (take) std::memcpy(buffer, data_ + at_, take);
  at_ += take;
  return take;
}

StdioSource::StdioSource(std::FILE* file) : file_(file) {
  const long long at = Tell(file);
  // A pipe reports a position but cannot go back to it: try it once.
  if (at >= 0 && Seek(file, at)) start_ = at;
}

size_t StdioSource::Read(uint8_t* buffer, size_t n) {
  const size_t got = std::fread(buffer, 1, n, file_);
  // A short count at end of file is normal; just a stream error sets failed_, after which Rewind
  // refuses.
  if (got < n && std::ferror(file_)) failed_ = true;
  return got;
}

bool StdioSource::Rewind() {
  if (start_ < 0 || failed_) return false;
  std::clearerr(file_);
  return Seek(file_, start_);
}

} // namespace imgcodec
