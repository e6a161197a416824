// Modules and their resources, read from the same compiled .res image that
// goes into the DLL, and LoadStringA over its string table.
#include "internal.h"

#include <cstring>
#include <vector>

namespace {
struct Module {
  const uint8_t* bytes;
  size_t size;
};
std::vector<Module>& Modules() {
  static std::vector<Module> modules;
  return modules;
}
constexpr HINSTANCE FirstInstance = 0x400000;

uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Reads a type or name field (ordinal or string) at p; returns the ordinal or
// 0 for a named one, and moves p past it.
bool ReadId(const uint8_t*& p, const uint8_t* end, uint16_t* ordinal) {
  if (end - p < 2) return false;
  if (Le16(p) == 0xFFFF) {
    if (end - p < 4) return false;
    *ordinal = Le16(p + 2);
    p += 4;
    return true;
  }
  *ordinal = 0;
  while (end - p >= 2 && Le16(p) != 0) p += 2;
  if (end - p < 2) return false;
  p += 2;
  return true;
}
} // namespace

namespace standin {

HINSTANCE RegisterModule(const void* resBytes, size_t resSize) {
  Modules().push_back(Module{static_cast<const uint8_t*>(resBytes), resSize});
  return FirstInstance + static_cast<HINSTANCE>(Modules().size() - 1) * 0x10000;
}

const uint8_t* FindResource(HINSTANCE instance, uint16_t type, uint16_t id, size_t* size) {
  if (instance < FirstInstance || (instance - FirstInstance) % 0x10000) return nullptr;
  size_t index = (instance - FirstInstance) / 0x10000;
  if (index >= Modules().size()) return nullptr;
  const uint8_t* p = Modules()[index].bytes;
  const uint8_t* end = p + Modules()[index].size;
  while (end - p >= 8) {
    uint32_t dataSize = Le32(p);
    uint32_t headerSize = Le32(p + 4);
    if (headerSize < 8 || headerSize > static_cast<size_t>(end - p) ||
        dataSize > static_cast<size_t>(end - p) - headerSize) {
      return nullptr;
    }
    const uint8_t* field = p + 8;
    uint16_t entryType = 0, entryId = 0;
    if (ReadId(field, p + headerSize, &entryType) && ReadId(field, p + headerSize, &entryId) &&
        entryType == type && entryId == id) {
      if (size) *size = dataSize;
      return p + headerSize;
    }
    size_t step = headerSize + ((dataSize + 3u) & ~3u);
    if (step > static_cast<size_t>(end - p)) break;
    p += step;
  }
  return nullptr;
}

} // namespace standin

// Strings live in blocks of 16 (block id / 16 + 1), each a length-prefixed
// UTF-16 text. Characters above 0xFF do not occur in our table; they come out
// as '?'.
int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax) {
  if (standin::detail::Enter(standin::Call::LoadString) != standin::detail::Fault::None) {
    if (buffer && bufferMax > 0) buffer[0] = '\0';
    return 0;
  }
  if (!buffer || bufferMax <= 0) return 0;
  buffer[0] = '\0';
  size_t size = 0;
  const uint8_t* block =
      standin::FindResource(instance, 6, static_cast<uint16_t>(id / 16 + 1), &size);
  if (!block) return 0;
  const uint8_t* p = block;
  const uint8_t* end = block + size;
  for (UINT i = 0; i < id % 16; ++i) {
    if (end - p < 2) return 0;
    size_t skip = 2 + 2 * static_cast<size_t>(Le16(p));
    if (skip > static_cast<size_t>(end - p)) return 0;
    p += skip;
  }
  if (end - p < 2) return 0;
  size_t length = Le16(p);
  p += 2;
  if (length * 2 > static_cast<size_t>(end - p)) return 0;
  size_t n =
      length < static_cast<size_t>(bufferMax - 1) ? length : static_cast<size_t>(bufferMax - 1);
  for (size_t i = 0; i < n; ++i) {
    uint16_t c = Le16(p + 2 * i);
    buffer[i] = static_cast<char>(c <= 0xFF ? c : '?');
  }
  buffer[n] = '\0';
  return static_cast<int>(n);
}
