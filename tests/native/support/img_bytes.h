// IMG files built in code for the tests of both readers: header words and
// the records of the scan-line grammar, as bytes.
#pragma once

#include "imgcodec/img_records.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Header words, big-endian, then the scan-line data.
inline Bytes ImgFile(std::initializer_list<uint16_t> words, const Bytes& data = {}) {
  Bytes file;
  for (uint16_t word : words) {
    file.push_back(static_cast<uint8_t>(word >> 8));
    file.push_back(static_cast<uint8_t>(word & 0xFF));
  }
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// One bit string record holding `bytes` (at most 255 of them).
inline Bytes BitString(const Bytes& bytes) {
  Bytes record{imgrec::RecordBitString, static_cast<uint8_t>(bytes.size())};
  record.insert(record.end(), bytes.begin(), bytes.end());
  return record;
}

// A vertical replication record: the next scan line stands for count lines.
inline Bytes Replicate(uint8_t count) {
  Bytes record(imgrec::ReplicationRecordBytes);
  imgrec::PutReplication(record.data(), count);
  return record;
}
