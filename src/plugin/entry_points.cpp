// The entry points with fixed results: the format count and the operations
// this format does not offer.
#include "plugin/exports.h"

extern "C" int32_t WINAPI vxDLLGetFileFmtNum(void) { return 1; }

extern "C" int32_t WINAPI vxImgShowDlgOpenOption(int32_t, int32_t, int32_t, int32_t, int32_t) {
  return 0;
}

extern "C" int32_t WINAPI vxImgFileReadVector(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                              int32_t) {
  return 0;
}

extern "C" int32_t WINAPI vxImgFileWriteVector(int32_t, int32_t, int32_t, int32_t, int32_t) {
  return 0;
}

extern "C" int32_t WINAPI vxImgGetOffsetTable(int32_t, int32_t) { return 0; }

extern "C" int32_t WINAPI vxImgGetPreviewImage(int32_t, int32_t) { return -1; }
