// The compressed image data of a PNG file (a zlib stream), written fast.
//
// zlib's level 6 spends most of an IMG-to-PNG conversion searching long hash
// chains. This encoder makes one greedy pass that tries four places: the two
// latest of the same four bytes, the distance of the last match, and the same
// place one row up (a row repeated, or a glyph continued, is the commonest
// match in an image); then a Huffman code of its own for every block of
// input, or the fixed code or a stored block where they are cheaper. Memory
// is fixed (about 1 MiB), whatever the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The bytes of a zlib stream as they come: Write the filtered rows, then
// Finish once; Output() collects the compressed bytes, which the caller takes
// (and clears) whenever it likes.
class IdatCompressor {
public:
  virtual ~IdatCompressor() = default;
  virtual void Write(const uint8_t* data, size_t size) = 0;
  virtual void Finish() = 0;
  std::vector<uint8_t>& Output() { return out_; }

protected:
  std::vector<uint8_t> out_;
};

// rowStride: the bytes of a filtered row (filter byte included), the
// distance of the place one row up; 0 for none.
std::unique_ptr<IdatCompressor> MakeFastDeflate(size_t rowStride);
