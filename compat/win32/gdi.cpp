// Logical palettes, the stock brush and the background colour.
#include "internal.h"

#include <map>
#include <vector>

namespace {
// Holds the entries of each live palette by handle. Being a function-local static, it is built on
// first use and does not depend on initialisation order between files.
std::map<HPALETTE, std::vector<PALETTEENTRY>>& Palettes() {
  static std::map<HPALETTE, std::vector<PALETTEENTRY>> palettes;
  return palettes;
}
// Steps by 4 per palette, giving 0x20000, 0x20004 and so on. Deleting a palette does not hand its
// number back, so a stale handle is not taken over by the next palette.
HPALETTE g_nextPalette = 0x20000;
constexpr HGDIOBJ StockLightGreyBrush = 0x10001;
// One colour serves every device context; SetBkColor uses its dc only for the record.
COLORREF g_bkColour = 0xFFFFFF;
std::vector<standin::BkColorCall>& BkCalls() {
  static std::vector<standin::BkColorCall> calls;
  return calls;
}
} // namespace

HPALETTE WINAPI CreatePalette(const LOGPALETTE* palette) {
  if (standin::detail::Enter(standin::Call::CreatePalette) != standin::detail::Fault::None) {
    return 0;
  }
  if (!palette || palette->palVersion != 0x300 || palette->palNumEntries == 0) return 0;
  HPALETTE handle = g_nextPalette;
  g_nextPalette += 4;
  // Copies the entries, so the caller may free its LOGPALETTE afterwards. It must really hold
  // palNumEntries entries, beyond the one declared in the struct.
  Palettes()[handle].assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
  return handle;
}

UINT WINAPI GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries) {
  auto it = Palettes().find(palette);
  if (it == Palettes().end()) return 0;
  const std::vector<PALETTEENTRY>& have = it->second;
  // Without a buffer the answer is the palette's full size, whatever start and count say.
  if (!entries) return static_cast<UINT>(have.size());
  UINT copied = 0;
  // Stops at the palette's end or at count: with 256 entries, start 250 and count 10, six are
  // copied. A start past the end copies none.
  for (UINT i = start; i < have.size() && copied < count; ++i) entries[copied++] = have[i];
  return copied;
}

BOOL WINAPI DeleteObject(HGDIOBJ object) {
  if (object == StockLightGreyBrush) return TRUE; // stock objects are not deleted
  // Palettes are the only deletable objects, so an unknown handle or a second delete gives FALSE.
  return Palettes().erase(object) ? TRUE : FALSE;
}

HGDIOBJ WINAPI GetStockObject(int object) {
  return object == LTGRAY_BRUSH ? StockLightGreyBrush : 0;
}

COLORREF WINAPI SetBkColor(HDC dc, COLORREF colour) {
  BkCalls().push_back(standin::BkColorCall{dc, colour});
  COLORREF previous = g_bkColour;
  g_bkColour = colour;
  return previous;
}

namespace standin {
uint32_t LivePalettes() { return static_cast<uint32_t>(Palettes().size()); }
bool IsLivePalette(HPALETTE palette) { return Palettes().count(palette) != 0; }
// Returns a copy, which later SetBkColor calls or a clear do not alter.
std::vector<BkColorCall> BkColorCalls() { return BkCalls(); }
// Drops the record only; the current background colour stays as last set.
void ClearBkColorCalls() { BkCalls().clear(); }
} // namespace standin
