// One conversion, either way.
#include "gemimg/convert_job.h"

#include "gemimg/host_file.h"
#include "gemimg/img_session.h"
#include "plugin/file_data.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <memory>

namespace {

constexpr int DefaultDpi = 72;
constexpr uint32_t MaxSide = 65535;

std::unique_ptr<ImageReader> OpenReader(const std::string& path, FileFormat format) {
  return format == FileFormat::Png ? OpenPngReader(path) : OpenPnmReader(path);
}

Rgb PixelColour(const RasterInfo& info, const uint8_t* row, uint32_t x) {
  switch (info.kind) {
  case PixelKind::Bits1: {
    uint8_t v = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
    return {v, v, v};
  }
  case PixelKind::Gray8: return {row[x], row[x], row[x]};
  case PixelKind::Index8: return x < info.width && row[x] < info.palette.size() ? info.palette[row[x]] : Rgb{};
  case PixelKind::Rgb24: return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
  }
  return {};
}

uint8_t Grey(Rgb c) {
  return static_cast<uint8_t>((299 * c.r + 587 * c.g + 114 * c.b + 500) / 1000);
}

// A row as red, green, blue triples: an Rgb24 row itself, any other row
// converted into buffer, so that the pixel loops below need no switch.
const uint8_t* RgbRow(const RasterInfo& info, const uint8_t* row, std::vector<uint8_t>& buffer) {
  if (info.kind == PixelKind::Rgb24) return row;
  buffer.resize(3 * static_cast<size_t>(info.width));
  uint8_t* out = buffer.data();
  for (uint32_t x = 0; x < info.width; ++x) {
    const Rgb c = PixelColour(info, row, x);
    out[3 * x] = c.r;
    out[3 * x + 1] = c.g;
    out[3 * x + 2] = c.b;
  }
  return out;
}

Rgb RgbAt(const uint8_t* rgb, uint32_t x) { return {rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]}; }

// Colours to their indices, for the few (at most 17) colours of a 16-colour
// plan: open addressing in 64 slots instead of a search of the list for
// every pixel. Adding a colour again gives it the new index.
class ColourIndex {
public:
  ColourIndex() { std::fill(std::begin(keys_), std::end(keys_), 0u); }
  int Find(Rgb c) const {
    const uint32_t key = Key(c);
    for (uint32_t slot = Slot(key);; slot = (slot + 1) % Slots) {
      if (keys_[slot] == key) return values_[slot];
      if (keys_[slot] == 0) return -1;
    }
  }
  void Add(Rgb c, uint8_t value) {
    const uint32_t key = Key(c);
    uint32_t slot = Slot(key);
    while (keys_[slot] != 0 && keys_[slot] != key) slot = (slot + 1) % Slots;
    keys_[slot] = key;
    values_[slot] = value;
  }

private:
  static constexpr uint32_t Slots = 64;
  static uint32_t Key(Rgb c) { return (static_cast<uint32_t>(c.r) << 16 | c.g << 8 | c.b) + 1; }
  static uint32_t Slot(uint32_t key) { return (key * 2654435761u) >> 26; }
  uint32_t keys_[Slots];
  uint8_t values_[Slots] = {};
};

// The distinct colours of an image, in order of first appearance, up to
// limit + 1 (enough to know there are more than limit).
std::vector<Rgb> DistinctColours(const std::string& path, FileFormat format, size_t limit) {
  auto reader = OpenReader(path, format);
  const RasterInfo& info = reader->Info();
  std::vector<uint8_t> row(RowBytes(info)), rgbBuffer;
  std::vector<Rgb> colours;
  ColourIndex known;
  Rgb last{};
  bool haveLast = false;
  for (uint32_t y = 0; y < info.height; ++y) {
    reader->ReadRow(row.data());
    const uint8_t* rgb = RgbRow(info, row.data(), rgbBuffer);
    for (uint32_t x = 0; x < info.width; ++x) {
      const Rgb c = RgbAt(rgb, x);
      if (haveLast && c == last) continue;
      last = c;
      haveLast = true;
      if (known.Find(c) < 0) {
        known.Add(c, static_cast<uint8_t>(colours.size()));
        colours.push_back(c);
        if (colours.size() > limit) return colours;
      }
    }
  }
  return colours;
}

bool IsStandard(Rgb c) {
  for (const Rgb& s : StandardColours) {
    if (s == c) return true;
  }
  return false;
}

struct Plan {
  ImgType type = ImgType::BlackWhite;
  std::vector<Rgb> palette; // Colour16: the colours of the indices written
  bool reduce = false;      // Colour16: each pixel to its nearest standard colour
};

// A failure that belongs to the output file rather than the input.
struct OutputError : ImageError {
  using ImageError::ImageError;
};

struct TempGuard {
  std::string path;
  ~TempGuard() { RemoveFile(path); }
};

// Leaves out the parts of a message that repeat the file name.
std::string Located(const std::string& path, const std::string& reason) {
  return (path == "-" ? std::string("standard input") : path) + ": " + reason;
}

void ConvertToImg(const Plugin& plugin, const std::string& inPath, const std::string& shownIn,
                  FileFormat inFormat, int fd, const ConvertOptions& options,
                  ConvertResult* result) {
  // First look: the size and kind, and for colour input how many colours.
  RasterInfo info = OpenReader(inPath, inFormat)->Info();
  if (info.width > MaxSide || info.height > MaxSide) {
    throw ImageError("larger than 65,535 pixels a side, which GEM IMG cannot hold");
  }
  Plan plan;
  ImgType type = options.type;
  if (type == ImgType::Auto) {
    if (info.kind == PixelKind::Bits1) {
      type = ImgType::BlackWhite;
    } else {
      type = ImgType::Colour16;
    }
  }
  plan.type = type;
  if (type == ImgType::Colour16) {
    if (options.reduce) {
      plan.reduce = true;
      plan.palette.assign(StandardColours, StandardColours + 16);
    } else if (info.kind == PixelKind::Bits1) {
      plan.palette = {StandardColours[0], StandardColours[15]}; // white, black
    } else {
      plan.palette = DistinctColours(inPath, inFormat, 16);
      if (plan.palette.size() > 16) {
        throw ImageError("has more than 16 colours: choose --reduce (to the standard 16 colours) "
                         "or --type 8bit, rgb or hicolor");
      }
      size_t foreign = 0;
      for (const Rgb& c : plan.palette) foreign += IsStandard(c) ? 0 : 1;
      if (foreign) {
        result->notes.push_back(Located(shownIn, std::to_string(foreign) + " of " +
                                                     std::to_string(plan.palette.size()) +
                                                     " colours are not standard GEM colours; "
                                                     "the plug-in writes each as the nearest one"));
      }
    }
  } else if (options.reduce) {
    throw ImageError("--reduce goes with 16 colours only");
  }
  if (type == ImgType::EightBit || type == ImgType::Rgb || type == ImgType::HiColor) {
    const char* name = type == ImgType::EightBit ? "8-bit" : type == ImgType::Rgb ? "true-colour" : "high-colour";
    result->notes.push_back(Located(shownIn, std::string("written in the plug-in's own ") + name +
                                                 " layout, which other programs do not read as "
                                                 "such; use black and white or 16 colours for files to share"));
  }

  ImgTarget target;
  target.width = info.width;
  target.height = info.height;
  switch (type) {
  case ImgType::Auto:
  case ImgType::BlackWhite: target.dataType = DataTypeBlackWhite; target.bitsPerPixel = 1; break;
  case ImgType::Colour16: target.dataType = DataTypeIndexed16; target.bitsPerPixel = 8; break;
  case ImgType::EightBit: target.dataType = DataType8Bit; target.bitsPerPixel = 8; break;
  case ImgType::Rgb: target.dataType = DataTypeRgb24; target.bitsPerPixel = 24; break;
  case ImgType::HiColor: target.dataType = DataTypeHiColor; target.bitsPerPixel = 16; break;
  }
  double dpiX = options.dpi > 0 ? options.dpi : info.dpiX > 0 ? info.dpiX : DefaultDpi;
  double dpiY = options.dpi > 0 ? options.dpi : info.dpiY > 0 ? info.dpiY : DefaultDpi;
  target.xResolution = static_cast<int32_t>(std::lround(dpiX * 10000));
  target.yResolution = static_cast<int32_t>(std::lround(dpiY * 10000));
  if (plan.type == ImgType::Colour16) target.palette = plan.palette;

  // The writing pass: the plug-in pulls the lines one at a time.
  auto reader = OpenReader(inPath, inFormat);
  std::vector<uint8_t> row(RowBytes(reader->Info())), rgbBuffer;
  uint64_t changed = 0;
  size_t lastIndex = 0;
  ColourIndex paletteIndex;
  for (size_t i = 0; i < plan.palette.size(); ++i) paletteIndex.Add(plan.palette[i], static_cast<uint8_t>(i));
  auto fill = [&](uint32_t, uint8_t* line) {
    reader->ReadRow(row.data());
    const uint32_t w = info.width;
    switch (plan.type) {
    case ImgType::Auto:
    case ImgType::BlackWhite:
      if (info.kind == PixelKind::Bits1) {
        std::copy(row.begin(), row.end(), line);
      } else {
        const uint8_t* rgb = RgbRow(info, row.data(), rgbBuffer);
        for (uint32_t x = 0; x < w; ++x) {
          if (Grey(RgbAt(rgb, x)) >= 128) line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
      }
      break;
    case ImgType::Colour16: {
      const uint8_t* rgb = RgbRow(info, row.data(), rgbBuffer);
      for (uint32_t x = 0; x < w; ++x) {
        const Rgb c = RgbAt(rgb, x);
        if (plan.reduce) {
          uint8_t k = NearestStandardColour(c);
          changed += StandardColours[k] != c;
          line[x] = k;
          continue;
        }
        if (plan.palette[lastIndex] != c) {
          const int found = paletteIndex.Find(c);
          if (found >= 0) lastIndex = static_cast<size_t>(found);
        }
        line[x] = static_cast<uint8_t>(lastIndex);
      }
      break;
    }
    case ImgType::EightBit: {
      const uint8_t* rgb = RgbRow(info, row.data(), rgbBuffer);
      for (uint32_t x = 0; x < w; ++x) line[x] = Grey(RgbAt(rgb, x));
      break;
    }
    case ImgType::Rgb: {
      const uint8_t* rgb = RgbRow(info, row.data(), rgbBuffer);
      std::copy(rgb, rgb + 3 * static_cast<size_t>(w), line);
      break;
    }
    case ImgType::HiColor: {
      const uint8_t* rgb = RgbRow(info, row.data(), rgbBuffer);
      for (uint32_t x = 0; x < w; ++x) {
        const Rgb c = RgbAt(rgb, x);
        unsigned v = (c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3);
        line[2 * x] = static_cast<uint8_t>(v);
        line[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      }
      break;
    }
    }
  };
  WriteOutcome outcome = WriteImg(plugin, fd, target, fill);
  if (!outcome.ok) {
    result->cancelled = outcome.cancelled;
    throw OutputError(outcome.reason);
  }
  if (changed) {
    result->notes.push_back(Located(shownIn, "reduced to the standard 16 colours (" +
                                                 std::to_string(changed) + " pixels changed)"));
  }
}

void ConvertFromImg(const Plugin& plugin, const std::string& inPath, FileFormat outFormat,
                    std::FILE* out, const ConvertOptions& options, ConvertResult* result) {
  ImgSource source(plugin, inPath);
  RasterInfo info = source.Raster();
  if (options.dpi > 0) info.dpiX = info.dpiY = options.dpi;
  std::unique_ptr<ImageWriter> writer;
  try {
    writer = outFormat == FileFormat::Png ? OpenPngWriter(out, info, options.compression)
                                          : OpenPnmWriter(out, info, outFormat);
  } catch (const ImageError& e) {
    throw OutputError(e.what());
  }
  ReadOutcome outcome = source.Read([&](uint32_t, const uint8_t* line) {
    try {
      writer->WriteRow(line);
    } catch (const ImageError& e) {
      throw OutputError(e.what());
    }
  });
  if (!outcome.complete) {
    result->cancelled = outcome.cancelled;
    throw ImageError(outcome.lines < info.height && !outcome.cancelled
                         ? "the read stopped at line " + std::to_string(outcome.lines) + " of " +
                               std::to_string(info.height) + ": " + outcome.reason
                         : outcome.reason);
  }
  try {
    writer->Finish();
  } catch (const ImageError& e) {
    throw OutputError(e.what());
  }
}

} // namespace

bool ParseImgType(const std::string& text, ImgType* type) {
  if (text == "bw") *type = ImgType::BlackWhite;
  else if (text == "16") *type = ImgType::Colour16;
  else if (text == "8bit") *type = ImgType::EightBit;
  else if (text == "rgb") *type = ImgType::Rgb;
  else if (text == "hicolor") *type = ImgType::HiColor;
  else return false;
  return true;
}

FileFormat OutputFormat(const std::string& out, const ConvertOptions& options) {
  if (options.to != FileFormat::Unknown) return options.to;
  return out == "-" ? FileFormat::Unknown : FormatFromExtension(out);
}

ConvertResult ConvertFile(const Plugin& plugin, const std::string& in, const std::string& out,
                          const ConvertOptions& options) {
  ConvertResult result;
  const std::string shownOut = out == "-" ? "standard output" : out;
  TempGuard input;  // standard input, buffered: the plug-in seeks
  TempGuard output; // the output until it is complete
  std::string stage = in;
  try {
    std::string inPath = in;
    if (in == "-") {
      input.path = CopyStandardInputToTemp();
      inPath = input.path;
    }
    result.bytesIn = FileSizeOf(inPath);
    if (result.bytesIn < 0) throw ImageError("cannot open the file: " + LastSystemError());
    FileFormat inFormat = SniffFormat(inPath);
    FileFormat outFormat = OutputFormat(out, options);
    if (outFormat == FileFormat::Unknown || outFormat == FileFormat::Pgm) {
      stage = shownOut;
      throw ImageError("cannot tell the output format (use --to img, png, pbm, ppm or pnm)");
    }
    bool toImg = inFormat != FileFormat::Unknown;
    if (toImg && outFormat != FileFormat::Img) {
      stage = shownOut;
      throw ImageError(std::string("a ") + FormatName(inFormat) +
                       " file converts to IMG only (name the output .img)");
    }
    if (!toImg && outFormat == FileFormat::Img) {
      throw ImageError("is an IMG file (or not an image): it converts to png, pbm, ppm or pnm");
    }
    if ((outFormat == FileFormat::Png || inFormat == FileFormat::Png) && !PngAvailable()) {
      if (outFormat == FileFormat::Png) stage = shownOut;
      throw ImageError("this build of gemimg has no PNG support (use .pbm, .ppm or .pnm)");
    }
    if (out != "-" && !options.force && PathExists(out)) {
      stage = shownOut;
      throw ImageError("exists (use --force to overwrite it)");
    }
    stage = out;
    TempFile temp = CreateTempFile(out == "-" ? std::string() : out);
    output.path = temp.path;
    stage = in;
    if (toImg) {
      // The plug-in writes through its own handle; close only afterwards.
      struct Closer {
        int fd;
        ~Closer() { CloseDescriptor(fd); }
      } closer{temp.fd};
      ConvertToImg(plugin, inPath, in, inFormat, temp.fd, options, &result);
    } else {
      std::FILE* stream = fdopen(temp.fd, "wb");
      if (!stream) {
        CloseDescriptor(temp.fd);
        throw ImageError("cannot write the output: " + LastSystemError());
      }
      // Rows are short (a PBM row of 1,000 pixels is 125 bytes): a large
      // buffer sends them to the file in a few big writes. It outlives the
      // stream, which is closed in this block.
      std::vector<char> streamBuffer(1 << 18);
      std::setvbuf(stream, streamBuffer.data(), _IOFBF, streamBuffer.size());
      try {
        ConvertFromImg(plugin, inPath, outFormat, stream, options, &result);
      } catch (...) {
        std::fclose(stream);
        throw;
      }
      if (std::fclose(stream) != 0) {
        stage = shownOut;
        throw ImageError("cannot write the file: " + LastSystemError());
      }
    }
    stage = shownOut;
    result.bytesOut = FileSizeOf(output.path);
    if (out == "-") {
      if (!CopyToStandardOutput(output.path)) throw ImageError("cannot write: " + LastSystemError());
    } else {
      std::string error;
      if (!CommitTempFile(output.path, out, options.force, &error)) throw ImageError(error);
      output.path.clear();
    }
    result.ok = true;
  } catch (const OutputError& e) {
    result.error = Located(shownOut, e.what());
  } catch (const ImageError& e) {
    result.error = Located(stage, e.what());
  } catch (const std::bad_alloc&) {
    result.error = Located(stage, "out of memory");
  }
  return result;
}
