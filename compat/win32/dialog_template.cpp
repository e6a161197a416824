// Dialog templates: the compiled DLGTEMPLATE bytes of the resources, read
// with every count checked against the bytes that hold it.
#include "dialog_internal.h"

#include <cctype>

namespace standin::dialogs {
namespace {

// Bounds-checked little-endian reading; any read past the end marks the
// reader failed and yields zeros.
struct Reader {
  const uint8_t* base;
  size_t size;
  size_t pos = 0;
  bool ok = true;

  bool Need(size_t bytes) {
    if (!ok || size - pos < bytes || pos > size) ok = false;
    return ok;
  }
  uint16_t Word() {
    if (!Need(2)) return 0;
    uint16_t v = static_cast<uint16_t>(base[pos] | (base[pos + 1] << 8));
    pos += 2;
    return v;
  }
  uint32_t Dword() {
    uint32_t low = Word();
    return low | (static_cast<uint32_t>(Word()) << 16);
  }
  int16_t Short() { return static_cast<int16_t>(Word()); }
  void Align4() {
    size_t aligned = (pos + 3) & ~static_cast<size_t>(3);
    if (aligned > size) {
      // Trailing padding may be cut off after the last item.
      pos = size;
      return;
    }
    pos = aligned;
  }
  // A zero-terminated UTF-16 text as 8-bit characters (above 0xFF: '?').
  std::string Text() {
    std::string text;
    for (;;) {
      uint16_t c = Word();
      if (!ok || c == 0) return text;
      text.push_back(static_cast<char>(c <= 0xFF ? c : '?'));
    }
  }
  // A text, or 0xFFFF and an ordinal.
  std::string TextOrOrdinal(uint16_t* ordinal) {
    *ordinal = 0;
    if (!Need(2)) return std::string();
    if (base[pos] == 0xFF && base[pos + 1] == 0xFF) {
      pos += 2;
      *ordinal = Word();
      return std::string();
    }
    return Text();
  }
};

const char* ClassOfOrdinal(uint16_t ordinal) {
  switch (ordinal) {
  case 0x80: return "BUTTON";
  case 0x81: return "EDIT";
  case 0x82: return "STATIC";
  case 0x83: return "LISTBOX";
  case 0x84: return "SCROLLBAR";
  case 0x85: return "COMBOBOX";
  default: return "?";
  }
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

} // namespace

bool ParseTemplate(const uint8_t* bytes, size_t size, BoxTemplate* out) {
  Reader r{bytes, size};
  if (size >= 4 && bytes[0] == 1 && bytes[1] == 0 && bytes[2] == 0xFF && bytes[3] == 0xFF) {
    return false;
  }
  BoxTemplate t;
  t.style = r.Dword();
  t.exStyle = r.Dword();
  uint16_t count = r.Word();
  t.x = r.Short();
  t.y = r.Short();
  t.cx = r.Short();
  t.cy = r.Short();
  uint16_t ordinal = 0;
  r.TextOrOrdinal(&ordinal); // menu: boxes here have none
  r.TextOrOrdinal(&ordinal); // class: the standard dialog class
  t.caption = r.Text();
  if (t.style & DS_SETFONT) {
    t.points = r.Word();
    t.font = r.Text();
  }
  for (uint16_t i = 0; i < count && r.ok; ++i) {
    r.Align4();
    ItemTemplate item;
    item.style = r.Dword();
    item.exStyle = r.Dword();
    item.x = r.Short();
    item.y = r.Short();
    item.cx = r.Short();
    item.cy = r.Short();
    item.id = r.Word();
    uint16_t classOrdinal = 0;
    std::string className = r.TextOrOrdinal(&classOrdinal);
    item.className = classOrdinal ? ClassOfOrdinal(classOrdinal) : Upper(className);
    uint16_t textOrdinal = 0;
    item.text = r.TextOrOrdinal(&textOrdinal);
    // Creation data: a size word that counts itself, then the data.
    uint16_t extra = r.Word();
    if (extra > 2 && r.Need(extra - 2u)) r.pos += extra - 2u;
    if (r.ok) t.items.push_back(item);
  }
  if (!r.ok) return false;
  *out = std::move(t);
  return true;
}

} // namespace standin::dialogs
