// Shared between the stand-in's own files.
#pragma once

#include "stand_in.h"

namespace standin::detail {

enum class Fault { None, Fail, Short, Over };

// Counts one call of `call` and says whether an armed fault fires on it. For
// a short transfer, *shortBytes gets the byte limit.
Fault Enter(Call call, uint32_t* shortBytes = nullptr);

} // namespace standin::detail
