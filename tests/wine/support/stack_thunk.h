// Calls a function with n 32-bit arguments pushed right to left and says how
// many argument bytes the callee left on the stack: 0 when it removed exactly
// its own (standard calling convention with n arguments), 4n when it removed
// none, negative when it removed more than it was given.
#pragma once

#include <cstdint>

extern "C" int32_t CallAndMeasure(const void* function, int32_t argumentCount,
                                  const uint32_t* arguments, uint32_t* result);
