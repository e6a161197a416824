// vxImgGetFileData: placeholder until the probe lands.
#include "plugin/exports.h"

extern "C" intptr_t WINAPI vxImgGetFileData(HFILE, int32_t, int32_t, int32_t) { return 0; }
