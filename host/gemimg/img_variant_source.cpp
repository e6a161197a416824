// The variant reader behind gemimg's ImageReader.
#include "gemimg/img_variant_source.h"

#include "imgcodec/text_format.h"

#include <cerrno>
#include <cstring>

namespace {

// Dots an inch the way the plug-in's probe gives them (pixels per 10,000
// inches, rounded), so both readers agree; 0 when the file does not say.
double DpiOf(uint16_t micrometres) {
  if (micrometres == 0) return 0;
  // 10,000 inches are 254,000,000 micrometres, and adding half the divisor rounds to nearest. For
  // 372 micrometres the division gives 682,796, hence 68.2796 dpi. The sum stays well within 32
  // bits.
  return ((254000000u + micrometres / 2u) / micrometres) / 10000.0;
}

// Accepts one plane with exactly pure black and pure white, in either order, and sets inkIsOne to
// whether index 1 is the black one. On false inkIsOne is left untouched, and the image is treated
// as indexed or true colour.
bool BlackAndWhite(const imgvariant::Description& d, bool* inkIsOne) {
  if (!d.indexed || d.planes != 1 || d.palette.size() != 2) return false;
  const imgvariant::Colour white{255, 255, 255}, black{0, 0, 0};
  if (d.palette[0] == white && d.palette[1] == black) *inkIsOne = true;
  else if (d.palette[0] == black && d.palette[1] == white) *inkIsOne = false;
  else return false;
  return true;
}

using imgtext::Format;

} // namespace

ImgVariantSource::ImgVariantSource(const std::string& path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) throw InputError(std::string("cannot open: ") + std::strerror(errno));
  stream_ = file_;
  try {
    Open();
  } catch (...) {
    // A throwing constructor gets no destructor call, so the file is closed here.
    std::fclose(file_);
    throw;
  }
}

// Leaves file_ unset, and the destructor closes only file_, so the stream remains the caller's to
// close.
ImgVariantSource::ImgVariantSource(std::FILE* stream) : stream_(stream) { Open(); }

// Shared by both constructors. Builds the reader on top of the source, then picks the row format
// that ReadRow and BlankRow rely on.
void ImgVariantSource::Open() {
  source_.reset(new imgvariant::StdioSource(stream_));
  reader_.reset(new imgvariant::VariantReader(*source_));
  if (!reader_->Ok()) {
    // Copied before the reader that supplied it is destroyed.
    std::string refusal = reader_->Refusal();
    reader_.reset();
    source_.reset();
    throw InputError(refusal);
  }
  const imgvariant::Description& d = reader_->Desc();
  info_.width = d.width;
  info_.height = d.height;
  info_.dpiX = DpiOf(d.pixelWidth);
  info_.dpiY = DpiOf(d.pixelHeight);
  if (BlackAndWhite(d, &inkIsOne_)) {
    info_.kind = PixelKind::Bits1;
    // Scratch space for one row of indices, which ReadRow packs into bits; the other kinds are
    // read straight into the caller's row.
    indices_.resize(reader_->RowBytes());
  } else if (d.indexed) {
    info_.kind = PixelKind::Index8;
    for (const imgvariant::Colour& c : d.palette) info_.palette.push_back({c.r, c.g, c.b});
  } else {
    info_.kind = PixelKind::Rgb24;
  }
}

ImgVariantSource::~ImgVariantSource() {
  // The reader was built on the source and the source on the stream, so they are torn down in the
  // reverse order.
  reader_.reset();
  source_.reset();
  if (file_) std::fclose(file_);
}

// For Bits1 the reader delivers one index a pixel, so the row goes through indices_ and is packed
// afterwards; row needs only (width + 7) / 8 bytes then. A row that cannot be read throws, with
// the line reached and the reason.
void ImgVariantSource::ReadRow(uint8_t* row) {
  uint8_t* into = info_.kind == PixelKind::Bits1 ? indices_.data() : row;
  if (!reader_->ReadRow(into)) {
    throw InputError(VariantStopWords(reader_->Desc(), reader_->Progress()));
  }
  if (info_.kind != PixelKind::Bits1) return;
  // Bits1 has 0 = black, the most significant bit leftmost.
  const uint32_t w = info_.width;
  // Starts out all black, unused bits at the end included, so the loop only has to set the white
  // pixels.
  std::memset(row, 0, (w + 7) / 8);
  for (uint32_t x = 0; x < w; ++x) {
    // With inkIsOne_ true, index 0 is white: at x = 10 it sets bit 0x80 >> 2 = 0x20 in row[1].
    // With inkIsOne_ false, the same index leaves the bit clear.
    const bool black = (indices_[x] != 0) == inkIsOne_;
    if (!black) row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
  }
}

void ImgVariantSource::BlankRow(uint8_t* row) const {
  const size_t bytes = RowBytes(info_);
  // Bits1 has 0 = black: no ink is white unless index 1 is the white one.
  std::memset(row, info_.kind == PixelKind::Bits1 && inkIsOne_ ? 0xFF : 0x00, bytes);
}

// Only probes: a refusal comes back in the facts instead of as an exception, and the stream is not
// closed.
VariantFacts DescribeVariant(std::FILE* stream) {
  VariantFacts facts;
  imgvariant::StdioSource source(stream);
  imgvariant::ProbeResult probe = imgvariant::Probe(source);
  facts.ok = probe.ok;
  facts.description = probe.description;
  facts.refusal = probe.refusal;
  return facts;
}

VariantFacts DescribeVariant(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    VariantFacts facts;
    facts.refusal = std::string("cannot open: ") + std::strerror(errno);
    return facts;
  }
  VariantFacts facts = DescribeVariant(file);
  // Measured after the probe, since the seek moves the position to the end of the file.
  if (std::fseek(file, 0, SEEK_END) == 0) facts.fileSize = std::ftell(file);
  std::fclose(file);
  return facts;
}

// Builds label and text pairs in display order; the padding, form and note lines appear only where
// they apply.
std::vector<std::pair<std::string, std::string>> VariantInfoLines(const imgvariant::Description& d) {
  using imgvariant::Layout;
  std::vector<std::pair<std::string, std::string>> lines;
  lines.push_back({"header", imgvariant::HeaderKindWords(d.header)});
  lines.push_back({"header length", Format("%u words (%u bytes)", d.headerWords, 2u * d.headerWords)});
  lines.push_back({"version", Format("%u", d.version)});
  lines.push_back({"width", Format("%u pixels", d.width)});
  lines.push_back({"height", Format("%u pixels", d.height)});
  lines.push_back({"planes", Format("%u", d.planes)});
  lines.push_back({"rows", imgvariant::LayoutWords(d.layout)});
  lines.push_back({"pattern length", Format(d.patternLength == 1 ? "%u byte" : "%u bytes", d.patternLength)});
  // One unknown dimension is enough to leave out the dpi figures, because DpiOf would give 0 for
  // it.
  if (d.pixelWidth == 0 || d.pixelHeight == 0) {
    lines.push_back({"pixel size", Format("%u x %u micrometres (unknown)", d.pixelWidth, d.pixelHeight)});
  } else {
    char text[120];
    std::snprintf(text, sizeof text, "%u x %u micrometres (%.2f x %.2f dpi)", d.pixelWidth,
                  d.pixelHeight, DpiOf(d.pixelWidth), DpiOf(d.pixelHeight));
    lines.push_back({"pixel size", text});
  }
  lines.push_back({"palette", imgvariant::PaletteWords(d)});
  // These three layouts get no padding line; they get a form line instead, unless the decision was
  // Only.
  const bool padded = d.layout != Layout::PluginGrey8 && d.layout != Layout::PluginRgb &&
                      d.layout != Layout::Bgr24InUnits;
  if (padded) lines.push_back({"padding", imgvariant::PaddingWords(d)});
  else if (d.decision != imgvariant::Decision::Only)
    lines.push_back({"form", d.decision == imgvariant::Decision::Walked
                                 ? "chosen by the records"
                                 : "assumed: the input could not be read twice"});
  for (const std::string& note : d.notes) lines.push_back({"note", note});
  return lines;
}

std::string VariantStopWords(const imgvariant::Description& d, const imgvariant::ReadProgress& p) {
  return Format("the read stopped at line %u of %u: ", p.rows, d.height) + p.reason;
}
