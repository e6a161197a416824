// The scan-line encoder: the record core's encoder, with the bytes of every
// bit string copied by the utility library.
#include "img/img_encode.h"

#include "imgcodec/img_records.h"
#include "platform/vx32misc.h"

uint32_t VX_STDCALL ImgEncodeLine(uint8_t* destination, const uint8_t* source, uint32_t count) {
  return imgrec::EncodeRecords(
      destination, source, count,
      [](uint8_t* to, const uint8_t* from, uint32_t bytes) { MiscMemCopy(to, from, bytes); });
}
