// The host's IMG writer: its headers, its choice of form, its replication
// records, its refusals, and its files read back by every reader at hand to
// the source pixels: an independent walk of the records (on the grammar's
// classifier), FFmpeg, netpbm's gemtopnm and the plug-in (for the forms they
// read). Each reader is a Decoder; the round trips run every case through
// every reader that is meant to read its form, so a new reader is one more
// entry in Readers().
#include "imgcodec/variant_writer.h"

#include "img_write_host.h"
#include "imgcodec/img_records.h"
#include "plugin/exports.h"
#include "plugin/file_data.h"
#include "support/plugin_test.h"
#include "support/run_command.h"
#include "support/skips.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

namespace imgcodec {
// For the failure messages.
std::ostream& operator<<(std::ostream& out, const Colour& c) {
  // The int{} conversions matter: a uint8_t streams as a character, so {65, 0, 0} would otherwise
  // print a letter and two unprintable bytes. The operator sits in the namespace of Colour so that
  // GoogleTest finds it by argument-dependent lookup.
  return out << "(" << int{c.r} << ", " << int{c.g} << ", " << int{c.b} << ")";
}
} // namespace imgcodec

namespace {

using imgcodec::ChooseForm;
using imgcodec::Colour;
using imgcodec::StandardForm;
using imgcodec::VariantWriteError;
using imgcodec::VariantWriter;
using imgcodec::WriteForm;
using imgcodec::WriteLayout;
using imgcodec::WriteRequest;

// Index 0 is white and index 1 black in the one-plane standard form, so a set bit means ink. The
// palettes built from these two below rely on that order.
constexpr Colour White{255, 255, 255};
constexpr Colour Black{0, 0, 0};
// The standard 16 colours by index, as the format fixes them (written out
// here, not taken from the writer, so that a wrong table there shows).
const std::vector<Colour> Standard16 = {
    {255, 255, 255}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0}, {0, 0, 255}, {255, 0, 255},
    {0, 255, 255},   {192, 192, 192}, {128, 128, 128}, {128, 0, 0},   {0, 128, 0}, {128, 128, 0},
    {0, 0, 128},     {128, 0, 128},   {0, 128, 128},   {0, 0, 0}};

// Colours in red, green, blue order, for sets of them.
struct ColourOrder {
  // A lexicographic comparison, so two colours count as equal exactly when all three components
  // match. The sets built on it therefore drop exact repeats and nothing else.
  bool operator()(const Colour& a, const Colour& b) const {
    return std::tie(a.r, a.g, a.b) < std::tie(b.r, b.g, b.b);
  }
};
using ColourSet = std::set<Colour, ColourOrder>;

// A picture: red, green, blue a pixel, row after row.
struct Picture {
  // rgb must hold 3 x width x height bytes. The decoders check this or build it that way before
  // they report Read, because At does not check its range.
  uint32_t width = 0, height = 0;
  Bytes rgb;
  Colour At(uint32_t x, uint32_t y) const {
    // The offset is computed in size_t because three bytes a pixel can pass 32 bits: 65535 x 65535
    // pixels still fit, three times that do not.
    const uint8_t* p = &rgb[3 * (size_t{y} * width + x)];
    return {p[0], p[1], p[2]};
  }
};

// What a reader made of a file.
struct Decoded {
  // Refused is the starting value, so a decoder has to set Read itself on its last step.
  // Unavailable means that the tool is not installed, which skips a round trip instead of failing
  // it.
  enum class Status { Unavailable, Refused, Read } status = Status::Refused;
  std::string why;
  Picture picture;
  // One entry for each stored scan line, 1 where no replication record came before it. After a
  // complete walk of a picture with a width above zero the entries add up to the height.
  std::vector<uint32_t> replications; // the records walk: lines each scan line stands for
};

// Starts from a fresh Decoded, so a walk that gives up halfway returns its reason and none of the
// pixels gathered so far.
Decoded Refused(std::string why) {
  Decoded d;
  d.why = std::move(why);
  return d;
}

// The index i counts 16-bit words, high byte first: the bytes 01 74 give 372. There is no bounds
// check, so callers that take unknown files test the size first.
uint16_t Word(const Bytes& file, size_t i) {
  return static_cast<uint16_t>(file[2 * i] << 8 | file[2 * i + 1]);
}

std::string FileText(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so a missing error log leaves the
  // refusal without detail but does not stop the test.
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- Readers ---------------------------------------------------------------

struct WalkOps {
  // The count is in repeats of the pattern, not in bytes: a pattern of 3 bytes with a count of 4
  // fills 12 bytes. The caller must have that much room at out.
  void Fill(uint8_t* out, const uint8_t* pattern, uint32_t patternBytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) std::memcpy(out + i * patternBytes, pattern, patternBytes);
  }
  void Copy(uint8_t* out, const uint8_t* from, uint32_t bytes) { std::memcpy(out, from, bytes); }
};

// The forms the host writes, read strictly: every plane line made of whole
// records that end at its end, replication records of 2 to 255 lines only
// before a scan line, nothing after the last line. XIMG components come
// back by rounding (x 255 / 1000 to the nearest).
Decoded DecodeWithRecords(const Bytes& file, const std::string&) {
  // 16 bytes are the 8 words read just below, so this test has to come before them.
  if (file.size() < 16) return Refused("shorter than a header");
  const uint32_t headerWords = Word(file, 1), planes = Word(file, 2), pattern = Word(file, 3);
  const uint32_t width = Word(file, 6), height = Word(file, 7);
  if (Word(file, 0) != 1) return Refused("version " + std::to_string(Word(file, 0)));
  // Must precede the reads of words 8 to 10 and of the palette. Once it passes, a header that
  // claims 11 words really has them in the file.
  if (file.size() < 2 * size_t{headerWords}) return Refused("cut in its header");
  std::vector<Colour> palette;
  bool chunky = false;
  // The length test comes first in the chain, so words 8 and 9 are read only where the header
  // reaches that far.
  const bool ximg = headerWords >= 11 && Word(file, 8) == 0x5849 && Word(file, 9) == 0x4D47;
  if (ximg) {
    if (Word(file, 10) != 0) return Refused("colour model " + std::to_string(Word(file, 10)));
    if (planes == 24) {
      if (headerWords != 11) return Refused("24 planes with a palette");
      chunky = true;
    } else if (planes == 1 || planes == 2 || planes == 4 || planes == 8) {
      // Three components for each of 2^planes colours follow the 11 fixed words: 2 planes need 23
      // words, 8 planes need 779. A longer header is refused as well as a shorter one.
      if (headerWords != 11 + 3 * (1u << planes)) return Refused("palette size");
      for (uint32_t i = 0; i < (1u << planes); ++i) {
        uint16_t v[3] = {Word(file, 11 + 3 * i), Word(file, 12 + 3 * i), Word(file, 13 + 3 * i)};
        for (uint16_t c : v)
          if (c > 1000) return Refused("component " + std::to_string(c));
        // Adding 500 before the division rounds to the nearest: 134 gives 34670 / 1000 = 34, and
        // 1000 gives 255. The limit of 1000 checked above keeps the result within a byte.
        auto back = [](uint16_t c) { return static_cast<uint8_t>((c * 255 + 500) / 1000); };
        palette.push_back({back(v[0]), back(v[1]), back(v[2])});
      }
    } else {
      return Refused("XIMG with " + std::to_string(planes) + " planes");
    }
  } else if (headerWords == 8 && planes == 1) {
    palette = {White, Black};
  } else if (headerWords == 8 && planes == 4) {
    // Taken from the test's own table, so a wrong colour order in the writer cannot cancel itself
    // out here.
    palette.assign(Standard16.data(), Standard16.data() + 16);
  } else {
    return Refused("header of " + std::to_string(headerWords) + " words");
  }
  // A true-colour line is padded to a multiple of 16 pixels, a plane line to whole bytes. A width
  // of 17 gives 32 x 3 = 96 bytes in the first case and 3 bytes in the second.
  const uint32_t lineBytes = chunky ? (width + 15) / 16 * 16 * 3 : (width + 7) / 8;
  // A true-colour line holds its red, green and blue bytes interleaved and is walked as one long
  // plane.
  const uint32_t lines = chunky ? 1 : planes;

  Decoded d;
  d.picture.width = width;
  d.picture.height = height;
  // Reserved at its final size. The height check further down keeps replicated rows within it.
  d.picture.rgb.reserve(3 * size_t{width} * height);
  // The planes of one scan line lie back to back, plane k starting at k x lineBytes. The buffer is
  // reused: each line overwrites all of it before its pixels are read.
  Bytes scan(size_t{lineBytes} * lines);
  size_t at = 2 * size_t{headerWords};
  uint32_t y = 0;
  WalkOps ops;
  // With a width of zero there is no line data to walk, so the loop is skipped and the check for
  // leftover bytes still applies to whatever follows the header.
  while (y < height && lineBytes > 0) {
    const std::string where = "line " + std::to_string(y) + ": ";
    uint32_t repeat = 1;
    // A look ahead: at moves on only if this is a replication record. Otherwise the same bytes are
    // classified again below as the first record of plane 0.
    imgrec::Record r = imgrec::ClassifyRecord(
        file.data() + at, static_cast<uint32_t>(file.size() - at), pattern, false);
    if (r.kind == imgrec::RecordKind::Replication) {
      // A count of 1 would say nothing and a count of 0 would leave y where it is, so that the
      // outer loop made no progress. Both are refused.
      if (r.count < 2) return Refused(where + "replication of " + std::to_string(r.count));
      repeat = r.count;
      at += r.bytes;
    }
    for (uint32_t k = 0; k < lines; ++k) {
      uint32_t filled = 0;
      while (filled < lineBytes) {
        // Records are read end to end, each classified against the bytes that remain, so a record
        // cut off by the end of the file shows up as Short.
        r = imgrec::ClassifyRecord(file.data() + at, static_cast<uint32_t>(file.size() - at),
                                   pattern, false);
        if (r.kind == imgrec::RecordKind::Short) return Refused(where + "the file ends");
        if (r.kind == imgrec::RecordKind::Replication) return Refused(where + "replication inside");
        // A record that yields no bytes would let the walk consume input without filling the line,
        // so it is refused rather than skipped.
        if (r.produced == 0) return Refused(where + "an empty record");
        // The loop condition makes the difference at least 1. Records have to stop exactly at the
        // end of a plane; one that runs on into the next plane is refused even if the total would
        // come out right.
        if (r.produced > lineBytes - filled) return Refused(where + "a record runs past its plane");
        filled += imgrec::EmitRecord(r, scan.data() + size_t{k} * lineBytes + filled,
                                     lineBytes - filled, ops);
        at += r.bytes;
      }
    }
    // Tested before the row is added, so the picture cannot grow past its height. With a height of
    // 400 and y at 390, a record for 11 lines is refused.
    if (y + repeat > height) return Refused(where + "replication past the height");
    for (uint32_t x = 0; x < width; ++x) {
      Colour c;
      if (chunky) {
        // The loop stops at the real width, so the pixels that pad the line to a multiple of 16
        // are decoded but not compared.
        c = {scan[3 * x], scan[3 * x + 1], scan[3 * x + 2]};
      } else {
        // Plane k supplies bit k, the leftmost pixel sitting in the top bit of its byte. Bits set
        // in planes 0 and 2 alone give index 5. The index stays below 2^planes, which is the size
        // of the palette.
        uint32_t index = 0;
        for (uint32_t k = 0; k < lines; ++k)
          index |= ((scan[k * lineBytes + x / 8] >> (7 - x % 8)) & 1u) << k;
        c = palette[index];
      }
      d.picture.rgb.insert(d.picture.rgb.end(), {c.r, c.g, c.b});
    }
    for (uint32_t i = 1; i < repeat; ++i) {
      d.picture.rgb.insert(d.picture.rgb.end(), d.picture.rgb.end() - 3 * long{width},
                           d.picture.rgb.end());
    }
    d.replications.push_back(repeat);
    y += repeat;
  }
  // The loop ends once the height is reached, so this is what catches surplus records or padding
  // after the last line.
  if (at != file.size())
    return Refused(std::to_string(file.size() - at) + " bytes after the image");
  d.status = Decoded::Status::Read;
  return d;
}

// FFmpeg's 16-colour table (its greys are AE and 55), by standard palette index.
const uint8_t FfmpegColours[16][3] = {
    {0xFF, 0xFF, 0xFF}, {0xFF, 0, 0},    {0, 0xFF, 0},    {0xFF, 0xFF, 0},
    {0, 0, 0xFF},       {0xFF, 0, 0xFF}, {0, 0xFF, 0xFF}, {0xAE, 0xAE, 0xAE},
    {0x55, 0x55, 0x55}, {0xAE, 0, 0},    {0, 0xAE, 0},    {0xAE, 0xAE, 0},
    {0, 0, 0xAE},       {0xAE, 0, 0xAE}, {0, 0xAE, 0xAE}, {0, 0, 0}};

// Runs the command-line tool on the file at path and reads its raw output back. Raw video carries
// no size, so width and height come from the header words of the same file.
Decoded DecodeWithFfmpeg(const Bytes& file, const std::string& path) {
  if (!HaveTool("ffmpeg")) {
    Decoded d;
    d.status = Decoded::Status::Unavailable;
    return d;
  }
  const std::string out = path + ".rgb", err = path + ".ffmpeg.txt";
  // The -y lets ffmpeg replace output left by an earlier run on the same path, which happens when
  // a test reuses one file name. The -nostdin keeps it from reading the test's own input.
  const std::string command = "ffmpeg -nostdin -v error -y -i '" + path +
                              "' -f rawvideo -pix_fmt rgb24 '" + out + "' 2>'" + err + "'";
  // A non-zero exit counts as a refusal, and the tool's error text travels along as the reason.
  if (std::system(command.c_str()) != 0) return Refused("ffmpeg: " + FileText(err));
  Decoded d;
  d.picture.width = Word(file, 6);
  d.picture.height = Word(file, 7);
  d.picture.rgb = ReadFileBytes(out);
  // Without this check a short output would be indexed past its end in SamePicture. A picture of
  // 37 x 19 must come to 2109 bytes.
  if (d.picture.rgb.size() != 3 * size_t{d.picture.width} * d.picture.height)
    return Refused("ffmpeg gave " + std::to_string(d.picture.rgb.size()) + " bytes");
  // Eight header words with 4 planes mark the standard 16-colour form. XIMG files carry their own
  // palette, so their colours are compared as FFmpeg gives them.
  if (Word(file, 1) == 8 && Word(file, 2) == 4) {
    // Its own table for standard 16-colour files: compare by index.
    for (size_t i = 0; i < d.picture.rgb.size(); i += 3) {
      // This colour is not among the sixteen. A pixel outside FFmpeg's table therefore ends up as
      // a mismatch instead of passing by chance.
      Colour c{1, 2, 3};
      for (int k = 0; k < 16; ++k)
        if (std::equal(&d.picture.rgb[i], &d.picture.rgb[i] + 3, FfmpegColours[k]))
          c = Standard16[k];
      // Rewrites the pixel in place with the standard colour of the same index, for example AE AE
      // AE, index 7, as 192, 192, 192.
      d.picture.rgb[i] = c.r, d.picture.rgb[i + 1] = c.g, d.picture.rgb[i + 2] = c.b;
    }
  }
  d.status = Decoded::Status::Read;
  return d;
}

// netpbm's 16-colour table (maxval 3), by standard palette index.
const uint8_t NetpbmColours[16][3] = {
    {3, 3, 3}, {3, 0, 0}, {0, 3, 0}, {3, 3, 0}, {0, 0, 3}, {3, 0, 3}, {0, 3, 3}, {2, 2, 2},
    {1, 1, 1}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}, {0, 0, 2}, {2, 0, 2}, {0, 2, 2}, {0, 0, 0}};

// gemtopnm's output in our colours: PBM as white and black, its 16-colour
// PPM (maxval 3) by palette index as the standard colours.
Decoded DecodeWithGemtopnm(const Bytes&, const std::string& path) {
  if (!HaveTool("gemtopnm")) {
    Decoded d;
    d.status = Decoded::Status::Unavailable;
    return d;
  }
  const std::string out = path + ".pnm", err = path + ".gemtopnm.txt";
  const std::string command = "gemtopnm '" + path + "' >'" + out + "' 2>'" + err + "'";
  if (std::system(command.c_str()) != 0) return Refused("gemtopnm: " + FileText(err));
  std::ifstream in(out, std::ios::binary);
  std::string magic;
  Decoded d;
  uint32_t maxval = 1;
  in >> magic >> d.picture.width >> d.picture.height;
  // A PBM header has no maximum value, so reading one from a P4 file would eat into its raster.
  if (magic == "P6") in >> maxval;
  // Exactly one whitespace byte parts the header from the raster. Skipping more would lose pixels,
  // since a raster may itself begin with a byte that looks like a space.
  in.get();
  const Bytes raster(std::istreambuf_iterator<char>(in), {});
  const uint32_t w = d.picture.width, h = d.picture.height;
  // PBM rows are padded to whole bytes, so a width of 37 takes 5 bytes a row. Checking the
  // raster's size here keeps the loops below inside it.
  if (magic == "P4" && raster.size() == size_t{(w + 7) / 8} * h) {
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const bool black = (raster[y * size_t{(w + 7) / 8} + x / 8] >> (7 - x % 8)) & 1;
        const Colour c = black ? Black : White;
        d.picture.rgb.insert(d.picture.rgb.end(), {c.r, c.g, c.b});
      }
    }
  } else if (magic == "P6" && maxval == 3 && raster.size() == 3 * size_t{w} * h) {
    // Going by table position means that an XIMG file with its own palette comes out in the
    // standard colours of its indices. That is how the reader table further down sees other pixels
    // for 4 planes.
    for (size_t i = 0; i < raster.size(); i += 3) {
      Colour c{1, 2, 3}; // not a standard colour: a value of its own
      for (int k = 0; k < 16; ++k)
        if (std::equal(&raster[i], &raster[i] + 3, NetpbmColours[k])) c = Standard16[k];
      d.picture.rgb.insert(d.picture.rgb.end(), {c.r, c.g, c.b});
    }
  } else {
    // A raster of the wrong size lands here too, so the magic and the maximum value in the message
    // may both look right.
    return Refused("gemtopnm wrote " + magic + " maxval " + std::to_string(maxval));
  }
  d.status = Decoded::Status::Read;
  return d;
}

// Carries the lines from the callback back to DecodeWithPlugin. The field bytes must be set before
// the read starts, because CollectLine copies that many bytes of each line.
struct PluginLines {
  std::vector<Bytes> lines;
  uint32_t bytes = 0;
};

// The context is the address of a PluginLines passed through as an integer. Lines are appended in
// the order in which they arrive, and that order is taken as top to bottom; the position arguments
// are ignored. The copy is made during the call, so nothing here depends on how long the plug-in
// keeps its buffer.
int32_t VX_STDCALL CollectLine(intptr_t context, int32_t, int32_t, int32_t, int32_t,
                               LinePointer* cell, int32_t, int32_t, int32_t) {
  auto* back = reinterpret_cast<PluginLines*>(context);
  const auto* line = static_cast<const uint8_t*>(*cell);
  back->lines.emplace_back(line, line + back->bytes);
  return 1;
}

// The plug-in as a host drives it: probe, read every line. Its
// black-and-white lines have 0 = black; its 16-colour lines are standard
// palette indices.
Decoded DecodeWithPlugin(const Bytes&, const std::string& path) {
  HFILE file = OpenForRead(path);
  const intptr_t probed = vxImgGetFileData(file, 0, 0, 0);
  // A positive result is the handle of a global memory block that holds a FileData. Zero or less
  // is a refusal, and then there is no record to free.
  if (probed <= 0) {
    CloseFile(file);
    std::string why = "the probe refuses it";
    // The report texts are copied into the reason before ClearReports empties the list; the other
    // order would lose them.
    for (const Report& r : Reports()) why += ": " + r.text;
    ClearReports();
    return Refused(why);
  }
  HGLOBAL record = static_cast<HGLOBAL>(probed);
  auto* data = static_cast<FileData*>(GlobalLock(record));
  // The fields needed later are copied out while the block is locked, since the pointer from
  // GlobalLock must not be used after the unlock.
  const bool mono = data->dataType == DataTypeBlackWhite;
  Decoded d;
  d.picture.width = static_cast<uint32_t>(data->width);
  d.picture.height = static_cast<uint32_t>(data->height);
  const HPALETTE palette = FieldToHandle<HPALETTE>(data->palette);
  GlobalUnlock(record);
  PluginLines back;
  // Black-and-white lines hold one bit a pixel and 16-colour lines one byte. A width of 37 takes 5
  // bytes or 37.
  back.bytes = mono ? (d.picture.width + 7) / 8 : d.picture.width;
  const int32_t result =
      vxImgFileRead(file, 0, record, reinterpret_cast<intptr_t>(&back), CollectLine, 0);
  CloseFile(file);
  if (result == 1 && palette) DeleteObject(palette); // a failed read deletes it itself
  GlobalFree(record);
  // The line count is checked as well as the result, so a read that reports success but delivers
  // too few lines is still a failure.
  if (result != 1 || back.lines.size() != d.picture.height) {
    ClearReports();
    return Refused("the read failed");
  }
  for (const Bytes& line : back.lines) {
    for (uint32_t x = 0; x < d.picture.width; ++x) {
      Colour c;
      if (mono) {
        c = ((line[x / 8] >> (7 - x % 8)) & 1) ? White : Black;
      } else {
        // A byte of 16 or more would index past the table. It becomes a colour that is not a
        // standard one and so cannot match.
        c = line[x] < 16 ? Standard16[line[x]] : Colour{1, 2, 3};
      }
      d.picture.rgb.insert(d.picture.rgb.end(), {c.r, c.g, c.b});
    }
  }
  d.status = Decoded::Status::Read;
  return d;
}

using Decoder = Decoded (*)(const Bytes& file, const std::string& path);

// One row of the table that drives the round trips. The name becomes part of the test names, so it
// may hold only letters, digits and underscores.
struct Reader {
  const char* name;
  Decoder decode;
  // Whether it must read a form at this width to its pixels.
  bool (*reads)(const WriteForm& form, uint32_t width);
};

bool ReadsAll(const WriteForm&, uint32_t) { return true; }
bool ReadsStandard(const WriteForm& form, uint32_t) { return form.layout == WriteLayout::Standard; }
// gemtopnm takes the width as a signed 16-bit number: it refuses wider
// files and crashes at 65,534 and 65,535.
bool ReadsStandardOf16Bits(const WriteForm& form, uint32_t width) {
  // 32767 is the largest signed 16-bit number. Cases() has a standard picture of exactly that
  // width, and the ones at 65535 go to the other readers.
  return form.layout == WriteLayout::Standard && width <= 32767;
}

// Every reader of the round trips. The host's own reader goes here too, as
// {"host", <a Decoder over it>, ReadsAll}.
const std::vector<Reader>& Readers() {
  static const std::vector<Reader> readers = {
      {"records", DecodeWithRecords, ReadsAll},
      {"ffmpeg", DecodeWithFfmpeg, ReadsAll},
      {"gemtopnm", DecodeWithGemtopnm, ReadsStandardOf16Bits},
      {"plugin", DecodeWithPlugin, ReadsStandard},
  };
  return readers;
}

// ---- Pictures --------------------------------------------------------------

struct Random {
  // The whole state of the generator, so equal seeds give equal sequences. The tests depend on
  // this: MakeCase runs once to list the parameters and again in the test body, and both must see
  // the same picture.
  uint32_t state;
  uint32_t Next() {
    // Unsigned arithmetic wraps modulo 2^32, which is part of the method. The low 8 bits of such a
    // generator repeat after short periods, so they are dropped and 24 bits remain.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  // The value lies from 0 to n - 1, and n must not be 0.
  uint32_t Below(uint32_t n) { return Next() % n; }
};

// count distinct colours, none of them standard, none white or black.
std::vector<Colour> OwnColours(uint32_t count, uint32_t seed) {
  // The set starts out holding the standard colours, so drawing one of them fails to insert just
  // as a repeat does.
  ColourSet taken(Standard16.data(), Standard16.data() + 16);
  std::vector<Colour> colours;
  Random random{seed};
  while (colours.size() < count) {
    // The 24 bits of one draw are split into three bytes, the lowest becoming red.
    const uint32_t v = random.Next();
    const Colour c{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                   static_cast<uint8_t>(v >> 16)};
    if (taken.insert(c).second) colours.push_back(c);
  }
  return colours;
}

enum class Pattern {
  Mixed, // runs, noise and repeated rows, every colour used
  Tall,  // runs of equal rows: 600, 1, 256, 255, 1 (1,113 rows)
};

// An index picture over count colours.
std::vector<uint32_t> MakeIndices(uint32_t width, uint32_t height, uint32_t count, Pattern pattern,
                                  uint32_t seed) {
  Random random{seed};
  std::vector<uint32_t> row(width), all;
  all.reserve(size_t{width} * height);
  // Fills the row with stretches of one value or of noise, about one in three being noise. A
  // quarter of the stretches may reach 300 pixels, the others 12. The outer loop has no step of
  // its own because the inner one advances x and cuts the last stretch at the width.
  auto fresh = [&] {
    for (uint32_t x = 0; x < width;) {
      const uint32_t length = 1 + random.Below(random.Below(4) == 0 ? 300 : 12);
      const bool noise = random.Below(3) == 0;
      const uint32_t value = random.Below(count);
      for (uint32_t i = 0; i < length && x < width; ++i, ++x)
        row[x] = noise ? random.Below(count) : value;
    }
  };
  // The height argument has no effect on the rows made here; the block lengths fix them at 1113.
  if (pattern == Pattern::Tall) {
    const uint32_t runs[] = {600, 1, 256, 255, 1};
    std::vector<uint32_t> a;
    for (uint32_t k = 0; k < 5; ++k) {
      if (k == 2) {
        // Forces a return to an earlier row, so a writer has to compare a line with its direct
        // neighbour and start a new group even though it has seen this row before.
        row = a; // the first row again, after one other
      } else {
        fresh();
      }
      if (k == 0) a = row;
      for (uint32_t i = 0; i < runs[k]; ++i) all.insert(all.end(), row.begin(), row.end());
    }
    return all;
  }
  for (uint32_t y = 0; y < height; ++y) {
    // About one row in four repeats the one above, which gives the replication records something
    // to fold. Row 0 must be drawn, since the buffer starts as zeros.
    if (y == 0 || random.Below(4) != 0) fresh();
    all.insert(all.end(), row.begin(), row.end());
  }
  // Done last, because the rows would overwrite it. A Chosen case needs it: with 200 colours,
  // chance alone might leave some out and ChooseForm would then see fewer. A picture with fewer
  // pixels than colours shows only the first ones.
  for (uint32_t n = 0; n < count && n < all.size(); ++n) all[n] = n; // every colour appears
  return all;
}

// Each index must be below colours.size(), as the lookup is unchecked. MakeIndices keeps to that
// when it is given the same count.
Picture Paint(uint32_t width, uint32_t height, const std::vector<uint32_t>& indices,
              const std::vector<Colour>& colours) {
  Picture p{width, height, {}};
  p.rgb.reserve(3 * indices.size());
  for (uint32_t i : indices) p.rgb.insert(p.rgb.end(), {colours[i].r, colours[i].g, colours[i].b});
  return p;
}

// The colours come back in red, green, blue order with repeats removed, whatever order the pixels
// have.
std::vector<Colour> DistinctColours(const Picture& p) {
  ColourSet seen;
  for (size_t i = 0; i < p.rgb.size(); i += 3) seen.insert({p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]});
  return {seen.begin(), seen.end()};
}

// How Write hands the rows over: as colours, as palette indices, or (one
// plane only) as the plane's bits, with the bits past the width set, which
// the writer must take as 0.
enum class RowsAs { Rgb, Indices, PlaneBits };

// Runs a whole write in memory: the constructor sends the header, then come the rows from top to
// bottom, then Finish. The three ways of handing over rows must lead to the same bytes, which the
// round trip checks by comparing the results.
Bytes Write(const Picture& picture, const WriteForm& form, RowsAs rowsAs = RowsAs::Rgb,
            uint16_t pixelWidth = 85, uint16_t pixelHeight = 85) {
  Bytes file;
  WriteRequest request{picture.width, picture.height, pixelWidth, pixelHeight, form};
  // The sink holds a reference to file, so file has to be declared before the writer and outlive
  // it.
  VariantWriter writer(request, [&](const uint8_t* bytes, size_t count) {
    file.insert(file.end(), bytes, bytes + count);
  });
  Bytes indices(picture.width);
  for (uint32_t y = 0; y < picture.height; ++y) {
    const uint8_t* row = &picture.rgb[3 * size_t{y} * picture.width];
    if (rowsAs == RowsAs::Rgb) {
      writer.WriteRgbRow(row);
      continue;
    }
    for (uint32_t x = 0; x < picture.width; ++x) {
      const Colour c{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
      // The position of the first match is the index. The colour has to be in the palette: a
      // missing one would yield the palette's size, which is no valid index.
      indices[x] = static_cast<uint8_t>(std::find(form.palette.begin(), form.palette.end(), c) -
                                        form.palette.begin());
    }
    if (rowsAs == RowsAs::Indices) {
      writer.WriteIndexRow(indices.data());
      continue;
    }
    // Starts with every bit set and clears those of the white pixels, so the bits past the width
    // stay 1. At a width of 9 that leaves 7 stray bits in the second byte.
    Bytes bits((picture.width + 7) / 8, 0xFF);
    for (uint32_t x = 0; x < picture.width; ++x) {
      if (!indices[x]) bits[x / 8] &= static_cast<uint8_t>(~(0x80u >> (x % 8)));
    }
    writer.WriteInkBitRow(bits.data());
  }
  // The writer holds back the latest line until it knows whether the next one repeats it, so
  // without Finish the end of the picture would be missing.
  writer.Finish();
  return file;
}

::testing::AssertionResult SamePicture(const Picture& got, const Picture& want) {
  // The sizes are compared first, so that the loops below stay within both pictures.
  if (got.width != want.width || got.height != want.height) {
    return ::testing::AssertionFailure() << "have " << got.width << " x " << got.height << ", want "
                                         << want.width << " x " << want.height;
  }
  for (uint32_t y = 0; y < want.height; ++y) {
    for (uint32_t x = 0; x < want.width; ++x) {
      if (got.At(x, y) != want.At(x, y)) {
        return ::testing::AssertionFailure() << "pixel " << x << " of row " << y << ": have "
                                             << got.At(x, y) << ", want " << want.At(x, y);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// ---- Cases -----------------------------------------------------------------

enum class Kind { Standard1, Standard4, Ximg1, Ximg2, Ximg4, Ximg8, Ximg24, Chosen };

// A description small enough to copy into the test parameters; MakeCase builds the picture from it
// on demand. With Pattern::Tall the height is ignored.
struct Case {
  std::string name;
  Kind kind;
  uint32_t width, height;
  Pattern pattern = Pattern::Mixed;
  uint32_t colours = 0; // Chosen: colours in the picture; the planes ChooseForm must pick:
  uint16_t planes = 0;
};

struct Made {
  Picture picture;
  WriteForm form;
};

Made MakeCase(const Case& c) {
  // The seed depends on the case alone, so repeated calls give the same picture, while different
  // sizes and kinds generally get different ones.
  const uint32_t seed = c.width * 31 + c.height * 7 + static_cast<uint32_t>(c.kind);
  WriteForm form;
  uint32_t count = 0;
  std::vector<Colour> colours;
  switch (c.kind) {
  case Kind::Standard1:
    form = StandardForm(1);
    EXPECT_TRUE(form.palette == (std::vector<Colour>{White, Black}));
    break;
  case Kind::Standard4:
    form = StandardForm(4);
    EXPECT_TRUE(form.palette == Standard16);
    break;
  case Kind::Ximg1:
  case Kind::Ximg2:
  case Kind::Ximg4:
  case Kind::Ximg8: {
    const uint16_t planes = c.kind == Kind::Ximg1   ? 1
                            : c.kind == Kind::Ximg2 ? 2
                            : c.kind == Kind::Ximg4 ? 4
                                                    : 8;
    form.layout = WriteLayout::Ximg;
    form.planes = planes;
    // The palette is filled completely with non-standard colours, so a reader that falls back on a
    // standard table gives itself away.
    form.palette = OwnColours(1u << planes, seed);
    break;
  }
  case Kind::Ximg24:
    form.layout = WriteLayout::Ximg24;
    form.planes = 24;
    // These colours serve for painting only. The form's palette stays empty, as the 24-plane form
    // requires.
    colours = OwnColours(5000, seed);
    break;
  case Kind::Chosen: colours = OwnColours(c.colours, seed); break;
  }
  // Forms with a palette are painted from that same palette, so every pixel of the picture can be
  // written in them. True-colour and Chosen cases have their colours already.
  if (colours.empty()) colours = form.palette;
  count = static_cast<uint32_t>(colours.size());
  // 1113 is the sum of the block lengths in MakeIndices: 600 + 1 + 256 + 255 + 1. The two must
  // change together.
  const uint32_t height = c.pattern == Pattern::Tall ? 1113 : c.height;
  Made made{Paint(c.width, height, MakeIndices(c.width, height, count, c.pattern, seed), colours),
            form};
  // Has to wait for the picture, since the choice rests on the colours really present in it.
  if (c.kind == Kind::Chosen) made.form = ChooseForm(DistinctColours(made.picture));
  return made;
}

std::vector<Case> Cases() {
  // Colour counts on both sides of the palette sizes: 2 fit 1 plane, 4 fit 2, 16 fit 4, 200 need
  // 8, and 3000 are beyond any palette. Each picture has more pixels than colours, for example 99
  // x 60 = 5940 for the 3000.
  std::vector<Case> cases = {
      {"two_colours", Kind::Chosen, 37, 20, Pattern::Mixed, 2, 1},
      {"four_colours", Kind::Chosen, 45, 30, Pattern::Mixed, 4, 2},
      {"sixteen_own_colours", Kind::Chosen, 61, 40, Pattern::Mixed, 16, 4},
      {"two_hundred_colours", Kind::Chosen, 123, 50, Pattern::Mixed, 200, 8},
      {"thousands_of_colours", Kind::Chosen, 99, 60, Pattern::Mixed, 3000, 24},
  };
  const std::pair<Kind, const char*> kinds[] = {
      {Kind::Standard1, "standard1"}, {Kind::Standard4, "standard4"}, {Kind::Ximg1, "ximg1"},
      {Kind::Ximg2, "ximg2"},         {Kind::Ximg4, "ximg4"},         {Kind::Ximg8, "ximg8"},
      {Kind::Ximg24, "ximg24"}};
  for (const auto& [kind, name] : kinds) {
    // Widths on and beside multiples of 8 and 16, where the padding of plane lines and of
    // true-colour lines changes.
    for (uint32_t width : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 33u, 100u}) {
      cases.push_back({std::string(name) + "_width" + std::to_string(width), kind, width, 23});
    }
    cases.push_back({std::string(name) + "_one_row", kind, 50, 1});
    // The height of 0 is a placeholder that MakeCase replaces for this pattern.
    cases.push_back({std::string(name) + "_tall", kind, 40, 0, Pattern::Tall});
  }
  cases.push_back({"standard1_width32767", Kind::Standard1, 32767, 3});
  cases.push_back({"standard4_width32767", Kind::Standard4, 32767, 3});
  // 65535 is the largest width a 16-bit header word can hold. Three rows keep the files and the
  // decoding small.
  for (Kind kind : {Kind::Standard1, Kind::Standard4, Kind::Ximg8, Kind::Ximg24}) {
    cases.push_back({std::string(kind == Kind::Standard1   ? "standard1"
                                 : kind == Kind::Standard4 ? "standard4"
                                 : kind == Kind::Ximg8     ? "ximg8"
                                                           : "ximg24") +
                         "_width65535",
                     kind, 65535, 3});
  }
  return cases;
}

struct RoundTripParam {
  Case c;
  Reader reader;
};

// Pairs each case with the readers that must read it. The picture is built here just to learn its
// form, which for a Chosen case is not known earlier, and the test builds it again.
std::vector<RoundTripParam> RoundTripParams() {
  std::vector<RoundTripParam> params;
  for (const Case& c : Cases()) {
    const Made made = MakeCase(c);
    for (const Reader& reader : Readers()) {
      // Pairs that a reader is not meant to handle are left out altogether, so they do not show up
      // as skipped tests. What those readers do is checked in WhichReaderOpensWhichForm.
      if (reader.reads(made.form, c.width)) params.push_back({c, reader});
    }
  }
  return params;
}

// GoogleTest finds this overload through the parameter's type and prints the case by name instead
// of dumping its bytes.
void PrintTo(const RoundTripParam& p, std::ostream* out) {
  *out << p.c.name << " by " << p.reader.name;
}

class VariantWriteTest : public PluginTest {
protected:
  // The image goes here, and the decoders that run a tool put its output and error text beside it
  // under the same name with a longer ending.
  TempDir dir_;
};

class VariantRoundTrip : public VariantWriteTest,
                         public ::testing::WithParamInterface<RoundTripParam> {};

TEST_P(VariantRoundTrip, ReadsBackToTheSourcePixels) {
  const Case& c = GetParam().c;
  const Reader& reader = GetParam().reader;
  const Made made = MakeCase(c);
  if (c.kind == Kind::Chosen) {
    ASSERT_EQ(made.form.planes, c.planes);
    ASSERT_EQ(made.form.layout, c.planes == 24 ? WriteLayout::Ximg24 : WriteLayout::Ximg);
  }
  // The file made from colour rows is the reference; the other two ways of handing over rows are
  // compared with it byte for byte.
  const Bytes file = Write(made.picture, made.form);
  if (made.form.layout != WriteLayout::Ximg24) {
    // Index rows and colour rows are one file, and so are the bits of one plane.
    ASSERT_TRUE(Write(made.picture, made.form, RowsAs::Indices) == file);
    if (made.form.planes == 1) {
      ASSERT_TRUE(Write(made.picture, made.form, RowsAs::PlaneBits) == file);
    }
  }
  const std::string path = dir_.Write("picture.img", file);
  const Decoded decoded = reader.decode(file, path);
  // Comes after the comparisons above, so even without the tool the index rows and plane bits have
  // been checked.
  if (decoded.status == Decoded::Status::Unavailable) SKIP_FOR_MISSING_TOOL(reader.name);
  ASSERT_EQ(decoded.status, Decoded::Status::Read) << decoded.why;
  EXPECT_TRUE(SamePicture(decoded.picture, made.picture));
}

INSTANTIATE_TEST_SUITE_P(Cases, VariantRoundTrip, ::testing::ValuesIn(RoundTripParams()),
                         [](const ::testing::TestParamInfo<RoundTripParam>& p) {
                           // GoogleTest requires these names to be unique and made of letters,
                           // digits and underscores, so the case names must keep to that too.
                           return p.param.c.name + "_" + p.param.reader.name;
                         });

// ---- The writer's own choices ------------------------------------------------

TEST_F(VariantWriteTest, TallPicturesFoldAtMost255LinesARecord) {
  for (Kind kind : {Kind::Standard1, Kind::Ximg4, Kind::Ximg24}) {
    const Made made = MakeCase({"tall", kind, 40, 0, Pattern::Tall});
    // The records walk works on the bytes in memory and ignores its path, so no file is needed.
    const Decoded decoded = DecodeWithRecords(Write(made.picture, made.form), "");
    ASSERT_EQ(decoded.status, Decoded::Status::Read) << decoded.why;
    // 600 = 255 + 255 + 90; 256 = 255 + a line on its own.
    EXPECT_EQ(decoded.replications, (std::vector<uint32_t>{255, 255, 90, 1, 255, 1, 255, 1}));
  }
}

// Checks the header word by word against literal lists. The palette of the 2-plane form shows the
// scaling: 255 becomes 1000, 12 becomes 48, 34 becomes 134 and 56 becomes 220.
TEST_F(VariantWriteTest, HeadersOfEveryForm) {
  WriteForm ximg2;
  ximg2.layout = WriteLayout::Ximg;
  ximg2.planes = 2;
  ximg2.palette = {{255, 0, 0}, Black, {12, 34, 56}, {1, 2, 3}};
  WriteForm ximg24;
  ximg24.layout = WriteLayout::Ximg24;
  ximg24.planes = 24;
  WriteForm nine = StandardForm(4);
  nine.ninthWord = true;
  // Pixel sizes of 0 x 0 and 372 x 0 are both expected to come out as 372 x 372, while 85 x 170
  // and 65535 x 1 pass through unchanged.
  struct {
    const char* name;
    WriteRequest request;
    std::vector<uint16_t> words;
  } cases[] = {
      {"16 colours, the plug-in's 9 words", {8, 1, 85, 85, nine}, {1, 9, 4, 1, 85, 85, 8, 1, 1}},
      {"black and white, pixel size not given",
       {300, 2, 0, 0, StandardForm(1)},
       {1, 8, 1, 1, 372, 372, 300, 2}},
      {"16 colours", {17, 65535, 85, 170, StandardForm(4)}, {1, 8, 4, 1, 85, 170, 17, 65535}},
      {"XIMG, 2 planes", {5, 3, 65535, 1, ximg2}, {1,      23,     2,   1,    65535, 1, 5, 3,
                                                   0x5849, 0x4D47, 0,   1000, 0,     0, 0, 0,
                                                   0,      48,     134, 220,  4,     8, 12}},
      {"true colour",
       {65535, 1, 372, 0, ximg24},
       {1, 11, 24, 1, 372, 372, 65535, 1, 0x5849, 0x4D47, 0}},
  };
  for (const auto& c : cases) {
    Bytes file;
    // Neither a row nor Finish follows, so the header has to be complete by the time the
    // constructor returns.
    VariantWriter writer(c.request,
                         [&](const uint8_t* b, size_t n) { file.insert(file.end(), b, b + n); });
    // An assertion rather than an expectation, because the loop below would otherwise read past
    // the end of a short header.
    ASSERT_EQ(file.size(), 2 * c.words.size()) << c.name;
    for (size_t i = 0; i < c.words.size(); ++i)
      EXPECT_EQ(Word(file, i), c.words[i]) << c.name << ", word " << i;
    EXPECT_EQ(imgcodec::HeaderWords(c.request.form), c.words.size()) << c.name;
  }
}

TEST_F(VariantWriteTest, PaletteComponentsComeBackExactlyByRoundingAndByTruncation) {
  for (uint32_t c = 0; c < 256; ++c) {
    const uint32_t v = imgcodec::XimgComponent(static_cast<uint8_t>(c));
    ASSERT_LE(v, 1000u);
    // The fraction 255 / 1000 reduced to 51 / 200, with half the divisor added. For component 34,
    // stored as 134, it is 6934 / 200 = 34.
    EXPECT_EQ((v * 51 + 100) / 200, c) << "FFmpeg's rounding, component " << c;
    // The same 134 gives 34170 / 1000 = 34 when cut off, so readers of either habit recover the
    // byte.
    EXPECT_EQ(v * 255 / 1000, c) << "truncation, component " << c;
    // The value must be the smallest that works: 133 gives 33915 / 1000 = 33, one too low.
    // Component 0 is stored as 0 and has no smaller neighbour; v - 1 would wrap around.
    if (v > 0) {
      EXPECT_LT((v - 1) * 255 / 1000, c) << "not the smallest for " << c;
    }
  }
  EXPECT_EQ(imgcodec::XimgComponent(255), 1000);
}

TEST_F(VariantWriteTest, ChoosesTheSmallestFormThatHoldsThePicture) {
  const Colour red{255, 0, 0}, blue{0, 0, 255}, green{0, 255, 0}, light{200, 200, 200};
  // Equal lightness (3876 thousandths): red, green, blue order breaks the tie.
  const Colour tieA{11, 1, 0}, tieB{0, 0, 34};
  // The count doubles as the seed, so the lists of different lengths are drawn from different
  // sequences.
  auto many = [](uint32_t n) { return OwnColours(n, n); };
  // The expected palettes run from light to dark and are filled up with black: white, green and
  // red have lightness 255000, 149685 and 76245, and the fourth place of the 2-plane palette goes
  // to black. An empty picture and a purely black one both get white and black.
  struct {
    const char* name;
    std::vector<Colour> colours;
    WriteLayout layout;
    uint16_t planes;
    std::vector<Colour> palette; // empty: not checked beyond its size
  } cases[] = {
      {"nothing", {}, WriteLayout::Ximg, 1, {White, Black}},
      {"black only", {Black}, WriteLayout::Ximg, 1, {White, Black}},
      {"black and white, repeated", {Black, White, Black}, WriteLayout::Ximg, 1, {White, Black}},
      {"white and red", {red, White}, WriteLayout::Ximg, 1, {White, red}},
      {"two own colours", {blue, light}, WriteLayout::Ximg, 1, {light, blue}},
      {"a tie in lightness", {tieA, tieB}, WriteLayout::Ximg, 1, {tieB, tieA}},
      {"three colours", {red, White, green}, WriteLayout::Ximg, 2, {White, green, red, Black}},
      {"four with black",
       {Black, red, blue, White},
       WriteLayout::Ximg,
       2,
       {White, red, blue, Black}},
      {"five", many(5), WriteLayout::Ximg, 4, {}},
      {"sixteen", many(16), WriteLayout::Ximg, 4, {}},
      {"seventeen", many(17), WriteLayout::Ximg, 8, {}},
      {"256", many(256), WriteLayout::Ximg, 8, {}},
      {"257", many(257), WriteLayout::Ximg24, 24, {}},
  };
  for (const auto& c : cases) {
    const WriteForm form = ChooseForm(c.colours);
    EXPECT_EQ(form.layout, c.layout) << c.name;
    EXPECT_EQ(form.planes, c.planes) << c.name;
    if (!c.palette.empty()) {
      EXPECT_TRUE(form.palette == c.palette) << c.name;
    }
    if (c.layout == WriteLayout::Ximg24) {
      EXPECT_TRUE(form.palette.empty()) << c.name;
      continue;
    }
    // Checked for the lists without a literal palette as well: five colours must still yield a
    // full table of 16.
    ASSERT_EQ(form.palette.size(), size_t{1} << c.planes) << c.name;
    // Every colour is in it, the lightest first, and the input's order does not matter.
    for (const Colour& colour : c.colours) {
      EXPECT_NE(std::find(form.palette.begin(), form.palette.end(), colour), form.palette.end())
          << c.name;
    }
    std::vector<Colour> reversed(c.colours.rbegin(), c.colours.rend());
    EXPECT_TRUE(ChooseForm(reversed).palette == form.palette) << c.name;
    // Repeats in the input do not count, and the filler entries behind the picture's own colours
    // are left out of the order check.
    const size_t distinct = ColourSet(c.colours.begin(), c.colours.end()).size();
    for (size_t i = 1; i < distinct; ++i) {
      // The weights add up to 1000, so white comes to 255000, well within an int.
      auto lightness = [](const Colour& x) { return 299 * x.r + 587 * x.g + 114 * x.b; };
      EXPECT_GE(lightness(form.palette[i - 1]), lightness(form.palette[i]))
          << c.name << ", entry " << i;
    }
  }
}

// DefaultForm is expected to stay with a standard layout while the standard colours suffice, and
// to fall back on ChooseForm as soon as one colour lies outside them: red with black is standard,
// red with pink is XIMG.
TEST_F(VariantWriteTest, TheDefaultFormIsStandardWhereTheColoursAllowIt) {
  const Colour red{255, 0, 0}, pink{255, 128, 128};
  std::vector<Colour> standard16(Standard16.begin(), Standard16.end());
  struct {
    const char* name;
    std::vector<Colour> colours;
    WriteLayout layout;
    uint16_t planes;
  } cases[] = {
      {"nothing", {}, WriteLayout::Standard, 1},
      {"black and white", {Black, White}, WriteLayout::Standard, 1},
      {"white only", {White}, WriteLayout::Standard, 1},
      {"red and black", {red, Black}, WriteLayout::Standard, 4},
      {"all sixteen", standard16, WriteLayout::Standard, 4},
      {"one own colour", {red, pink}, WriteLayout::Ximg, 1},
      {"257 own colours", OwnColours(257, 257), WriteLayout::Ximg24, 24},
  };
  for (const auto& c : cases) {
    const WriteForm form = imgcodec::DefaultForm(c.colours);
    EXPECT_EQ(form.layout, c.layout) << c.name;
    EXPECT_EQ(form.planes, c.planes) << c.name;
    // The palette is compared with that of the form expected to be chosen, so DefaultForm cannot
    // agree on layout and planes and yet differ in its colours.
    const WriteForm want =
        c.layout == WriteLayout::Standard ? StandardForm(c.planes) : ChooseForm(c.colours);
    EXPECT_TRUE(form.palette == want.palette) << c.name;
  }
}

// Follows the output row by row to show that the writer holds back no more than one group of equal
// lines. The rows are 1 white, 1 black, 256 white and 142 black, which makes the 400 the request
// announces.
TEST_F(VariantWriteTest, LinesGoOutAsTheyComeNotAtTheEnd) {
  Bytes file;
  WriteRequest request{16, 400, 0, 0, StandardForm(1)};
  VariantWriter writer(request,
                       [&](const uint8_t* b, size_t n) { file.insert(file.end(), b, b + n); });
  // The header is out as soon as the writer exists, so its length is taken here and data() shows
  // only what follows it.
  const size_t header = file.size();
  auto data = [&] { return Bytes(file.begin() + static_cast<long>(header), file.end()); };
  // Index 0 gives plane bytes of 00 and index 1 of FF. At 16 pixels a line is two bytes, which a
  // single record byte covers: 02 for white and 82 for black.
  const Bytes white(16, 0), black(16, 1);
  writer.WriteIndexRow(white.data());
  EXPECT_EQ(data(), Bytes{}) << "the first line waits for its neighbour";
  writer.WriteIndexRow(black.data());
  EXPECT_EQ(data(), (Bytes{0x02})) << "the white line: a solid run of two 00 bytes";
  // The first of these rows ends the wait of the black line, which goes out as 82. The 255 white
  // ones still fit one replication record, so none of them appears yet.
  for (int i = 0; i < 255; ++i) writer.WriteIndexRow(white.data());
  EXPECT_EQ(data(), (Bytes{0x02, 0x82}));
  writer.WriteIndexRow(white.data()); // the 256th equal line: the first 255 go out
  EXPECT_EQ(data(), (Bytes{0x02, 0x82, 0x00, 0x00, 0xFF, 0xFF, 0x02}));
  // The first black row releases the single white line left over from the 256, which needs no
  // replication record and goes out as a bare 02. The 142 black rows then wait together.
  for (int i = 0; i < 142; ++i) writer.WriteIndexRow(black.data());
  EXPECT_EQ(data(), (Bytes{0x02, 0x82, 0x00, 0x00, 0xFF, 0xFF, 0x02, 0x02}));
  writer.Finish();
  EXPECT_EQ(data(),
            (Bytes{0x02, 0x82, 0x00, 0x00, 0xFF, 0xFF, 0x02, 0x02, 0x00, 0x00, 0xFF, 0x8E, 0x82}));
  // Counts the rows handed in, not the scan lines stored, of which there are only five.
  EXPECT_EQ(writer.RowsWritten(), 400u);
}

TEST_F(VariantWriteTest, RefusesWhatTheFormCannotHold) {
  WriteForm ximg2;
  ximg2.layout = WriteLayout::Ximg;
  ximg2.planes = 2;
  ximg2.palette = {White, Black, {1, 2, 3}, {4, 5, 6}};
  WriteForm ximg24;
  ximg24.layout = WriteLayout::Ximg24;
  ximg24.planes = 24;
  // The form is taken by value, so each change applies to a copy and the other cases keep the
  // valid original.
  auto with = [](WriteForm form, auto change) {
    change(form);
    return form;
  };
  // Pixel 3 has index 2, the first that one plane cannot hold, though 2 planes can. The cases with
  // plane bits pass the same bytes, whose content does not matter there since the call itself is
  // refused.
  const Bytes indices = {0, 1, 0, 2, 0, 0, 0, 0};
  const Bytes colours = {255, 255, 255, 7, 7, 7, 0, 0, 0, 255, 255, 255,
                         0,   0,   0,   0, 0, 0, 0, 0, 0, 0,   0,   0};
  struct {
    const char* name;
    WriteRequest request;
    int rows; // -1 index rows; -2 one colour row; -3 one row of plane bits; n: n index rows of
              // zeros
    std::string message;
  } cases[] = {
      {"too wide",
       {65536, 1, 0, 0, StandardForm(1)},
       0,
       "at most 65535 x 65535 pixels, not 65536 x 1"},
      {"too tall", {1, 65536, 0, 0, StandardForm(1)}, 0, "at most 65535 x 65535"},
      {"standard with 2 planes",
       {8, 1, 0, 0, with(StandardForm(1), [](WriteForm& f) { f.planes = 2; })},
       0,
       "a standard IMG file has 1 or 4 planes, not 2"},
      {"standard with other colours",
       {8, 1, 0, 0,
        with(StandardForm(4),
             [](WriteForm& f) {
               f.palette[3] = {1, 2, 3};
             })},
       0,
       "only the standard colours"},
      {"XIMG with 3 planes",
       {8, 1, 0, 0, with(ximg2, [](WriteForm& f) { f.planes = 3; })},
       0,
       "1, 2, 4 or 8 planes, not 3"},
      {"XIMG with a short palette",
       {8, 1, 0, 0, with(ximg2, [](WriteForm& f) { f.palette.pop_back(); })},
       0,
       "XIMG with 2 planes needs 4 colours, not 3"},
      {"true colour with a palette",
       {8, 1, 0, 0, with(ximg24, [](WriteForm& f) { f.palette = {White}; })},
       0,
       "24 planes and no palette"},
      {"XIMG with a ninth word",
       {8, 1, 0, 0, with(ximg2, [](WriteForm& f) { f.ninthWord = true; })},
       0,
       "only a standard IMG file takes the plug-in's ninth header word"},
      {"an index beyond 1 plane",
       {8, 1, 0, 0, StandardForm(1)},
       -1,
       "row 0, pixel 3: the index 2 does not fit 1 plane"},
      {"a colour not in the palette",
       {8, 1, 0, 0, ximg2},
       -2,
       "row 0, pixel 1: the colour (7, 7, 7) is not in the file's palette"},
      {"index rows for true colour", {8, 1, 0, 0, ximg24}, -1, "takes colour rows"},
      {"plane bits for 2 planes", {8, 1, 0, 0, ximg2}, -3, "only a black-and-white form"},
      {"plane bits for true colour", {8, 1, 0, 0, ximg24}, -3, "only a black-and-white form"},
      {"plane bits beyond the height", {8, 0, 0, 0, StandardForm(1)}, -3, "more rows than"},
      {"a row beyond the height", {8, 2, 0, 0, ximg2}, 3, "more rows than the image's height of 2"},
      {"too few rows", {8, 3, 0, 0, ximg2}, 2, "the image has 3 rows, 2 were written"},
  };
  for (const auto& c : cases) {
    // Stays empty if nothing is thrown, and then the search for the expected text fails, so a
    // missing refusal is reported too.
    std::string message;
    try {
      // Sizes, planes and palettes that do not fit are refused while the writer is being built,
      // before a row is handed over. The sink drops its bytes because only the message is of
      // interest.
      VariantWriter writer(c.request, [](const uint8_t*, size_t) {});
      if (c.rows == -1) writer.WriteIndexRow(indices.data());
      if (c.rows == -2) writer.WriteRgbRow(colours.data());
      if (c.rows == -3) writer.WriteInkBitRow(indices.data());
      const Bytes zeros(c.request.width, 0);
      // The codes below zero skip this loop, so it runs just for the cases that count rows.
      for (int i = 0; i < c.rows; ++i) writer.WriteIndexRow(zeros.data());
      // Reached without an earlier refusal in the case of too few rows, which cannot be noticed
      // before the end.
      writer.Finish();
    } catch (const VariantWriteError& e) {
      message = e.what();
    }
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": \"" << message << "\"";
  }
}

TEST_F(VariantWriteTest, AFileThatCannotBeWrittenIsAnError) {
  const std::string path = dir_.Write("read-only.img", {});
  std::FILE* in = std::fopen(path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  // The stream is open for reading only, so writing the header from the constructor already fails.
  // No row is needed to bring out the error.
  EXPECT_THROW(VariantWriter({8, 1, 0, 0, StandardForm(1)}, imgcodec::FileSink(in)),
               VariantWriteError);
  // The test opened the stream and closes it itself.
  std::fclose(in);
}

TEST_F(VariantWriteTest, AWidthOfZeroWritesTheHeaderOnly) {
  // One form of each layout: standard, XIMG with a small palette, and true colour, which 300
  // colours force.
  for (const WriteForm& form :
       {StandardForm(4), ChooseForm({{1, 2, 3}}), ChooseForm(OwnColours(300, 1))}) {
    Bytes file;
    VariantWriter writer({0, 5, 0, 0, form},
                         [&](const uint8_t* b, size_t n) { file.insert(file.end(), b, b + n); });
    // The rows must still be handed over although they are empty, since Finish compares their
    // number with the height of 5.
    for (int i = 0; i < 5; ++i) writer.WriteRgbRow(nullptr); // no pixels to read
    writer.Finish();
    EXPECT_EQ(file.size(), 2 * size_t{imgcodec::HeaderWords(form)}) << form.planes << " planes";
  }
}

// ---- Which reader opens which form -------------------------------------------

enum class Outcome { Exact, OtherPixels, Refused };

// Turns the outcome into words so that a failed comparison prints "exact" or "refused" instead of
// a number.
const char* OutcomeName(Outcome o) {
  return o == Outcome::Exact ? "exact" : o == Outcome::OtherPixels ? "other pixels" : "refused";
}

// The plug-in's own black-and-white and 16-colour files (9 words, ninth word 1).
Bytes WriteWithPlugin(const Picture& picture, bool mono, const std::string& path) {
  // Lines are padded to groups of 8 pixels: a width of 37 makes 5 groups, which are 5 bytes in
  // black and white and 40 bytes in 16 colours.
  const uint32_t groups = (picture.width + 7) / 8;
  LineSource source;
  for (uint32_t y = 0; y < picture.height; ++y) {
    // Both starting values mean white, a set bit in one case and index 0 in the other, so the
    // padding past the width is white as well.
    Bytes line(mono ? groups : 8 * size_t{groups}, mono ? 0xFF : 0);
    for (uint32_t x = 0; x < picture.width; ++x) {
      const Colour c = picture.At(x, y);
      if (mono) {
        if (c == Black) line[x / 8] = static_cast<uint8_t>(line[x / 8] & ~(0x80 >> (x % 8)));
      } else {
        // Works only for pictures made of the standard colours; another colour would give 16,
        // which is no index into the table.
        line[x] = static_cast<uint8_t>(std::find(Standard16.data(), Standard16.data() + 16, c) -
                                       Standard16.data());
      }
    }
    source.lines.push_back(line);
  }
  HGLOBAL record =
      MakeHostRecord({mono ? DataTypeBlackWhite : DataTypeIndexed16, mono ? 1 : 8,
                      static_cast<int32_t>(picture.width), static_cast<int32_t>(picture.height)});
  HFILE file = OpenForWrite(path);
  EXPECT_EQ(vxImgFileWrite(file, record, reinterpret_cast<intptr_t>(&source), ServeLine), 1);
  // The file has to be closed before it is read back below, so that what is returned is the
  // finished file.
  CloseFile(file);
  GlobalFree(record);
  return ReadFileBytes(path);
}

// The table of readers and forms in docs/variants.md, measured: FFmpeg 5.1 reads every
// host form but refuses the plug-in's 9-word files; gemtopnm reads 1 and 4
// planes whatever the header length, but knows no palette; the plug-in
// reads 8- and 9-word standard files only.
TEST_F(VariantWriteTest, WhichReaderOpensWhichForm) {
  const Outcome E = Outcome::Exact, O = Outcome::OtherPixels, R = Outcome::Refused;
  // The three outcomes are in the order of the readers array below. They are measured behaviour,
  // so another release of a tool may call for different entries.
  struct Row {
    const char* form;
    Kind kind;
    bool plugin; // written by the plug-in instead
    Outcome ffmpeg, gemtopnm, plugIn;
  } rows[] = {
      {"plug-in black and white (9 words)", Kind::Standard1, true, R, E, E},
      {"plug-in 16 colours (9 words)", Kind::Standard4, true, R, E, E},
      {"standard black and white (8 words)", Kind::Standard1, false, E, E, E},
      {"standard 16 colours (8 words)", Kind::Standard4, false, E, E, E},
      {"XIMG 1 plane, white and black", Kind::Chosen, false, E, E, R},
      {"XIMG 1 plane, own colours", Kind::Ximg1, false, E, O, R},
      {"XIMG 2 planes", Kind::Ximg2, false, E, R, R},
      {"XIMG 4 planes", Kind::Ximg4, false, E, O, R},
      {"XIMG 8 planes", Kind::Ximg8, false, E, R, R},
      {"XIMG 24 planes", Kind::Ximg24, false, E, R, R},
  };
  // Both tools are required here, because the comparison below counts a status of Unavailable as
  // Refused and would confirm some rows without having run anything.
  NEED_TOOLS("ffmpeg", "gemtopnm");
  for (const Row& row : rows) {
    Made made;
    // MakeCase would paint a Chosen case in non-standard colours. This row needs plain white and
    // black, which gemtopnm can show correctly even though it ignores the palette.
    if (row.kind == Kind::Chosen) { // a black-and-white picture
      made.picture = Paint(37, 19, MakeIndices(37, 19, 2, Pattern::Mixed, 5), {White, Black});
      made.form = ChooseForm(DistinctColours(made.picture));
    } else {
      made = MakeCase({"matrix", row.kind, 37, 19});
    }
    const std::string path = dir_.Path("matrix.img");
    Bytes file;
    // The plug-in writes straight to path, whereas the host's bytes are made in memory and stored
    // afterwards. Either way file and path hold the same image, as the decoders expect.
    if (row.plugin) {
      file = WriteWithPlugin(made.picture, row.kind == Kind::Standard1, path);
    } else {
      file = Write(made.picture, made.form);
      dir_.Write("matrix.img", file);
    }
    const std::pair<Decoder, Outcome> readers[] = {{DecodeWithFfmpeg, row.ffmpeg},
                                                   {DecodeWithGemtopnm, row.gemtopnm},
                                                   {DecodeWithPlugin, row.plugIn}};
    const char* names[] = {"ffmpeg", "gemtopnm", "plug-in"};
    for (int i = 0; i < 3; ++i) {
      const Decoded d = readers[i].first(file, path);
      // OtherPixels means that the reader accepted the file but showed a different picture, such
      // as own colours replaced by white and black.
      const Outcome got = d.status != Decoded::Status::Read      ? Outcome::Refused
                          : SamePicture(d.picture, made.picture) ? Outcome::Exact
                                                                 : Outcome::OtherPixels;
      // Making one side a std::string compares the texts; two plain character pointers would be
      // compared by address.
      EXPECT_EQ(OutcomeName(got), std::string(OutcomeName(readers[i].second)))
          << row.form << ", read by " << names[i] << (d.why.empty() ? "" : ": ") << d.why;
    }
  }
}

} // namespace
