// Row sizes, format names and the standard colours.
#include "gemimg/raster.h"

#include "imgcodec/variant_probe.h"

#include "gemimg/os.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

// Works out how many bytes a row takes, whether a PNG's compressed data could fill the declared
// picture, which format a name, path or leading bytes mean, and which standard colour lies
// nearest. The functions keep no state between calls. FormatFromExtension cuts the extension off a
// path and leaves the match to FormatFromName, which compares it with FormatName's spellings;
// SniffFormat goes by content instead.
size_t RowBytes(PixelKind kind, uint32_t width) {
  switch (kind) {
  case PixelKind::Bits1: return (static_cast<size_t>(width) + 7) / 8;
  case PixelKind::Gray8:
  case PixelKind::Index8: return width;
  case PixelKind::Rgb24: return static_cast<size_t>(width) * 3;
  }
  return 0;
}

std::string PngDataRefusal(uint32_t width, uint32_t height, int depth, int colourType,
                           bool interlaced, uint64_t idatBytes) {
  // Colour type 3 (palette) counts as one channel, like grey: a pixel is a single index.
  const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
  const uint64_t bits = static_cast<uint64_t>(depth > 0 ? depth : 1) * channels;
  auto data = [bits](uint64_t columns, uint64_t rows) {
    // Each row has one filter byte, then its pixels rounded up to whole bytes: 10 columns of 1 bit
    // take 1 + 2 = 3 bytes. An empty side gives 0, so that no filter bytes are counted for rows
    // that do not exist.
    return columns && rows ? rows * (1 + (columns * bits + 7) / 8) : 0;
  };
  uint64_t needed = 0;
  if (interlaced) {
    // Each pass is a small picture with rows of its own. In a 1 x 1 image only pass 0 has a pixel,
    // and the other six add nothing.
    for (int pass = 0; pass < 7; ++pass)
      needed += data(AdamColumns(width, pass), AdamRows(height, pass));
  } else {
    needed = data(width, height);
  }
  constexpr uint64_t MostExpansion = 1032;
  // The limit itself passes: 10 compressed bytes allow 10,320 bytes of rows, and 10,321 are
  // refused.
  if (needed <= idatBytes * MostExpansion) return "";
  return "PNG: the header declares " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels, " + std::to_string(needed) + " bytes of image data, which the file's " +
         std::to_string(idatBytes) +
         " compressed bytes cannot hold (deflate expands at most 1,032 to 1)";
}

const char* FormatName(FileFormat format) {
  switch (format) {
  case FileFormat::Img: return "img";
  case FileFormat::Png: return "png";
  case FileFormat::Pbm: return "pbm";
  case FileFormat::Pgm: return "pgm";
  case FileFormat::Ppm: return "ppm";
  case FileFormat::Pnm: return "pnm";
  case FileFormat::Pam: return "pam";
  case FileFormat::Unknown: break;
  }
  return "unknown";
}

const char* FormatExtension(FileFormat format) {
  switch (format) {
  case FileFormat::Img: return ".img";
  case FileFormat::Png: return ".png";
  case FileFormat::Pbm: return ".pbm";
  case FileFormat::Pgm: return ".pgm";
  case FileFormat::Ppm: return ".ppm";
  case FileFormat::Pnm: return ".pnm";
  case FileFormat::Pam: return ".pam";
  case FileFormat::Unknown: break;
  }
  return "";
}

FileFormat FormatFromName(const std::string& name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Pam is not in this list, so the name "pam" gives Unknown even though SniffFormat can return
  // Pam.
  for (FileFormat f : {FileFormat::Img, FileFormat::Png, FileFormat::Pbm, FileFormat::Pgm,
                       FileFormat::Ppm, FileFormat::Pnm}) {
    if (lower == FormatName(f)) return f;
  }
  return FileFormat::Unknown;
}

FileFormat FormatFromExtension(const std::string& path) {
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos) return FileFormat::Unknown;
  // In "out.d/picture" the last dot is followed by a separator, so the file itself has no
  // extension.
  for (size_t i = dot; i < path.size(); ++i) {
    if (os::IsPathSeparator(path[i])) return FileFormat::Unknown; // a dot in a folder's name
  }
  return FormatFromName(path.substr(dot + 1));
}

FileFormat SniffFormat(const uint8_t* head, size_t got) {
  static const unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (got >= 8 && std::equal(head, head + 8, pngSignature)) return FileFormat::Png;
  if (got >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6') {
    // A following whitespace keeps a binary file that happens to start "P1"
    // from being taken for netpbm.
    if (got == 2 || std::isspace(head[2]) || head[2] == '#') return FileFormat::Pnm;
  }
  if (got >= 3 && head[0] == 'P' && head[1] == '7' && std::isspace(head[2])) return FileFormat::Pam;
  // IMG has no signature: its header words are what say so.
  if (imgcodec::ReadHeader(head, got, false).status != imgcodec::HeaderStatus::NotImg)
    return FileFormat::Img;
  return FileFormat::Unknown;
}

uint8_t NearestStandardColour(Rgb colour) {
  int best = 0;
  // Above the largest possible distance, 3 * 255 = 765 for byte components, so the first colour is
  // always taken.
  int bestDistance = 1 << 30;
  for (int k = 0; k < 16; ++k) {
    const Rgb& s = imgcodec::StandardPalette[k];
    int d = std::abs(colour.r - s.r) + std::abs(colour.g - s.g) + std::abs(colour.b - s.b);
    // The strict comparison is what leaves a tie with the lower index.
    if (d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  return static_cast<uint8_t>(best);
}
