// vxImgFileWrite: placeholder until the writer lands.
#include "plugin/exports.h"

extern "C" int32_t WINAPI vxImgFileWrite(HFILE, HGLOBAL, intptr_t, WriteLineProc) { return 0; }
