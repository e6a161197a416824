// Compositing over a background.
#include "gemimg/composite.h"

#include <cctype>
#include <cstdio>

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Adding 127 before dividing rounds to the nearest level. Level 200 at alpha 128 over 255 gives
// (25600 + 32385 + 127) / 255 = 227. Alpha 255 returns the level unchanged and alpha 0 the
// background. The arithmetic is done in int, so it does not overflow.
uint8_t Over(uint8_t level, uint8_t alpha, uint8_t background) {
  return static_cast<uint8_t>((level * alpha + background * (255 - alpha) + 127) / 255);
}

} // namespace

// On false, *colour is left as it was: it is written only after the whole text has been accepted.
bool ParseColour(const std::string& text, Rgb* colour) {
  std::string lower;
  // The cast to unsigned char is required because tolower is undefined for negative char values
  // other than EOF.
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "white") {
    *colour = {255, 255, 255};
    return true;
  }
  if (lower == "black") {
    *colour = {0, 0, 0};
    return true;
  }
  // The # is optional, but six digits are not: a short form such as #fff is refused.
  const std::string hex = !lower.empty() && lower[0] == '#' ? lower.substr(1) : lower;
  if (hex.size() != 6) return false;
  uint8_t levels[3];
  for (int i = 0; i < 3; ++i) {
    const int high = HexDigit(hex[2 * i]), low = HexDigit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    levels[i] = static_cast<uint8_t>(high * 16 + low);
  }
  *colour = {levels[0], levels[1], levels[2]};
  return true;
}

std::string ColourName(Rgb colour) {
  if (colour == Rgb{255, 255, 255}) return "white";
  if (colour == Rgb{0, 0, 0}) return "black";
  // Exactly enough for #, six digits and the terminating zero.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
  return text;
}

RasterInfo CompositedInfo(const RasterInfo& withAlpha, Rgb background) {
  RasterInfo info = withAlpha;
  info.alpha = false;
  const bool greyBackground = background.r == background.g && background.g == background.b;
  // Grey rows stay grey only over a grey background; a coloured one needs three channels. RGBA
  // rows become Rgb24 whatever the background.
  if (info.kind != PixelKind::Gray8 || !greyBackground) info.kind = PixelKind::Rgb24;
  return info;
}

uint32_t CompositeRow(const RasterInfo& withAlpha, const uint8_t* row, Rgb background,
                      const RasterInfo& composited, uint8_t* out) {
  uint32_t translucent = 0;
  const uint32_t w = withAlpha.width;
  const bool grey = withAlpha.kind == PixelKind::Gray8;
  for (uint32_t x = 0; x < w; ++x) {
    // A pixel is grey and alpha (2 bytes) or red, green, blue and alpha (4 bytes). The size_t cast
    // keeps the offset from wrapping in 32 bits on very wide rows.
    const uint8_t* p = row + (grey ? 2 : 4) * static_cast<size_t>(x);
    const uint8_t r = p[0], g = grey ? p[0] : p[1], b = grey ? p[0] : p[2];
    const uint8_t a = p[grey ? 1 : 3];
    // Counts pixels whose alpha is below 255, fully transparent ones included.
    translucent += a != 255;
    // One background channel is enough, since CompositedInfo keeps Gray8 only when all three are
    // equal.
    if (composited.kind == PixelKind::Gray8) {
      out[x] = Over(r, a, background.r);
    } else {
      out[3 * x] = Over(r, a, background.r);
      out[3 * x + 1] = Over(g, a, background.g);
      out[3 * x + 2] = Over(b, a, background.b);
    }
  }
  return translucent;
}

CompositingReader::CompositingReader(std::unique_ptr<ImageReader> inner, Rgb background)
    : inner_(std::move(inner)), background_(background) {
  // Reads through inner_, because the parameter inner is already null after the move.
  info_ = CompositedInfo(inner_->Info(), background);
  withAlpha_.resize(RowBytes(inner_->Info()));
}

void CompositingReader::ReadRow(uint8_t* row) {
  inner_->ReadRow(withAlpha_.data());
  // Adds up over the rows read so far; a row whose read throws is not counted.
  translucent_ += CompositeRow(inner_->Info(), withAlpha_.data(), background_, info_, row);
}
