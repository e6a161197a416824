// vxImgFileRead: placeholder until the reader lands.
#include "plugin/exports.h"

extern "C" int32_t WINAPI vxImgFileRead(HFILE, int32_t, HGLOBAL, intptr_t, ReadLineProc, int32_t) {
  return 0;
}
