// The host's IMG writer on arbitrary pictures and forms.
//
// The input's last ten bytes choose the form (standard 1 or 4 planes, XIMG
// 1, 2, 4 or 8 planes, true colour, or the form ChooseForm picks for the
// picture's colours), index or colour rows, how rows repeat, the size, the
// pixel size and where a row that the form cannot hold is slipped in; the
// bytes before them are the palette and the pixels. Checked: a bad row is
// refused at that row and no earlier; otherwise the header, and the file
// walked with the record grammar's classifier gives back every pixel, each
// plane line made of whole records, replication records of 2 to 255 lines,
// no two equal scan lines left unfolded, nothing after the image.
#include "fuzz_support.h"

#include "imgcodec/img_records.h"
#include "imgcodec/variant_writer.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace {

using imgcodec::Colour;
using imgcodec::WriteForm;
using imgcodec::WriteLayout;

constexpr size_t TailBytes = 10;

// Reads the input's tail from its last byte backwards; 0 beyond its start.
struct Tail {
  const uint8_t* data;
  size_t size;
  size_t taken = 0;
  uint8_t U8() {
    const uint8_t b = taken < size ? data[size - 1 - taken] : 0;
    ++taken;
    return b;
  }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
};

enum Kind { Standard1, Standard4, Ximg1, Ximg2, Ximg4, Ximg8, Ximg24, Chosen };

struct Picture {
  uint32_t width, height, repeat;
  const std::vector<uint8_t>* pool;
  uint8_t colourMask;
  size_t poolAt(size_t i) const { return pool->empty() ? 0 : (*pool)[i % pool->size()]; }
  // Pixel x of row y as a colour, before any fault.
  Colour Rgb(uint32_t x, uint32_t y) const {
    const size_t n = 3 * (size_t{y / repeat} * width + x);
    return {static_cast<uint8_t>(poolAt(n) & colourMask),
            static_cast<uint8_t>(poolAt(n + 1) & colourMask),
            static_cast<uint8_t>(poolAt(n + 2) & colourMask)};
  }
  uint8_t Index(uint32_t x, uint32_t y, size_t skip, uint32_t planes) const {
    const uint32_t mask = planes >= 8 ? 0xFF : (1u << planes) - 1;
    return static_cast<uint8_t>(poolAt(skip + size_t{y / repeat} * width + x) & mask);
  }
};

uint16_t Word(const std::vector<uint8_t>& f, size_t i) {
  return static_cast<uint16_t>(f[2 * i] << 8 | f[2 * i + 1]);
}

struct Ops {
  void Fill(uint8_t* out, const uint8_t* pattern, uint32_t patternBytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) std::memcpy(out + i * patternBytes, pattern, patternBytes);
  }
  void Copy(uint8_t* out, const uint8_t* from, uint32_t bytes) { std::memcpy(out, from, bytes); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tail tail{data, size};
  const uint8_t kindByte = tail.U8();
  const uint8_t flags = tail.U8();
  const uint16_t widthWord = tail.U16();
  const uint8_t heightByte = tail.U8();
  const uint16_t pixelWidth = tail.U16();
  const uint16_t pixelHeight = tail.U16();
  const uint8_t faultByte = tail.U8();
  const std::vector<uint8_t> pool(data, data + (size > TailBytes ? size - TailBytes : 0));

  const Kind kind = static_cast<Kind>(kindByte % 8);
  const bool indexRows = flags & 1;
  const bool fault = flags & 2;
  const uint32_t repeatField = flags >> 2;
  uint32_t width = (widthWord & 0xF000) == 0xE000 ? 65535 - (widthWord & 0x0FFF) : widthWord % 300u;
  uint32_t height = (heightByte & 0x80) ? (heightByte & 0x7Fu) * 9 : heightByte % 40u;
  // Keep inputs fast: tall pictures only narrow, wide ones a few rows high.
  if (width > 64 && height > 40) height = 40;
  if (width > 4096 && height > 2) height = 2;
  Picture picture{width, height, repeatField == 63 ? 100000u : 1 + repeatField % 9, &pool,
                  kind == Chosen ? static_cast<uint8_t>(0xFF << ((kindByte >> 3) % 8))
                                 : uint8_t{0xFF}};

  // The form.
  WriteForm form;
  size_t paletteBytes = 0;
  switch (kind) {
  case Standard1: form = imgcodec::StandardForm(1); break;
  case Standard4: form = imgcodec::StandardForm(4); break;
  case Ximg1:
  case Ximg2:
  case Ximg4:
  case Ximg8:
    form.layout = WriteLayout::Ximg;
    form.planes = static_cast<uint16_t>(1u << (kind - Ximg1));
    for (uint32_t i = 0; i < (1u << form.planes); ++i) {
      form.palette.push_back({static_cast<uint8_t>(picture.poolAt(3 * i)),
                              static_cast<uint8_t>(picture.poolAt(3 * i + 1)),
                              static_cast<uint8_t>(picture.poolAt(3 * i + 2))});
    }
    paletteBytes = 3 * form.palette.size();
    break;
  case Ximg24:
    form.layout = WriteLayout::Ximg24;
    form.planes = 24;
    break;
  case Chosen: {
    auto order = [](const Colour& a, const Colour& b) {
      return (a.r << 16 | a.g << 8 | a.b) < (b.r << 16 | b.g << 8 | b.b);
    };
    std::set<Colour, decltype(order)> seen(order);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) seen.insert(picture.Rgb(x, y));
    form = imgcodec::ChooseForm({seen.begin(), seen.end()});
    uint32_t planes = 1;
    while (planes <= 8 && (1u << planes) < seen.size()) planes *= 2;
    FUZZ_CHECK(form.planes == (planes > 8 ? 24 : planes), "%u planes for %zu colours", form.planes,
               seen.size());
    break;
  }
  }
  const bool palette = form.layout != WriteLayout::Ximg24;
  const bool byIndex = indexRows && palette && kind != Chosen;
  // Every form but true colour and the chosen one draws its pixels from its
  // palette, given as indices or as colours.
  const bool fromPalette = palette && kind != Chosen;
  auto source = [&](uint32_t x, uint32_t y) {
    return fromPalette ? form.palette[picture.Index(x, y, paletteBytes, form.planes)]
                       : picture.Rgb(x, y);
  };

  // A row the form cannot hold: an index beyond its planes, or a colour not
  // in its palette. True colour holds every row.
  const bool faulty = fault && palette && width > 0 && height > 0 && !(byIndex && form.planes == 8);
  const uint32_t faultRow = height ? faultByte % height : 0,
                 faultX = width ? (faultByte * 7u) % width : 0;
  Colour stranger{0, 77, 200};
  while (std::find(form.palette.begin(), form.palette.end(), stranger) != form.palette.end())
    ++stranger.r;

  std::vector<uint8_t> file;
  imgcodec::WriteRequest request{width, height, pixelWidth, pixelHeight, form};
  imgcodec::VariantWriter writer(request, [&](const uint8_t* bytes, size_t count) {
    file.insert(file.end(), bytes, bytes + count);
  });
  std::vector<uint8_t> row(3 * size_t{width});
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      if (byIndex) {
        row[x] = picture.Index(x, y, paletteBytes, form.planes);
      } else {
        const Colour c = source(x, y);
        row[3 * size_t{x}] = c.r, row[3 * size_t{x} + 1] = c.g, row[3 * size_t{x} + 2] = c.b;
      }
    }
    const bool bad = faulty && y == faultRow;
    if (bad && byIndex) row[faultX] = static_cast<uint8_t>(1u << form.planes);
    if (bad && !byIndex) {
      row[3 * size_t{faultX}] = stranger.r, row[3 * size_t{faultX} + 1] = stranger.g;
      row[3 * size_t{faultX} + 2] = stranger.b;
    }
    bool refused = false;
    try {
      if (byIndex) {
        writer.WriteIndexRow(row.data());
      } else {
        writer.WriteRgbRow(row.data());
      }
    } catch (const imgcodec::VariantWriteError&) {
      refused = true;
    }
    FUZZ_CHECK(refused == bad, "row %u of %u: refused %d, faulty %d", y, height, refused, bad);
    if (refused) return 0;
  }
  writer.Finish();

  // The header.
  const uint32_t headerWords = imgcodec::HeaderWords(form);
  FUZZ_CHECK(file.size() >= 2 * headerWords, "%zu bytes for a header of %u words", file.size(),
             headerWords);
  const uint16_t want[] = {1,
                           static_cast<uint16_t>(headerWords),
                           form.planes,
                           1,
                           pixelWidth ? pixelWidth : imgcodec::DefaultPixelSize,
                           pixelHeight ? pixelHeight : imgcodec::DefaultPixelSize,
                           static_cast<uint16_t>(width),
                           static_cast<uint16_t>(height)};
  for (size_t i = 0; i < 8; ++i) FUZZ_CHECK(Word(file, i) == want[i], "header word %zu", i);
  std::vector<Colour> filePalette;
  if (form.layout == WriteLayout::Standard) {
    FUZZ_CHECK(headerWords == 8, "standard header of %u words", headerWords);
    filePalette = form.palette;
  } else {
    FUZZ_CHECK(Word(file, 8) == 0x5849 && Word(file, 9) == 0x4D47 && Word(file, 10) == 0,
               "XIMG, RGB");
    for (size_t i = 0; i < form.palette.size(); ++i) {
      uint8_t c[3];
      for (size_t k = 0; k < 3; ++k) {
        const uint32_t v = Word(file, 11 + 3 * i + k);
        FUZZ_CHECK(v <= 1000, "component %u", v);
        c[k] = static_cast<uint8_t>((v * 255 + 500) / 1000);
      }
      filePalette.push_back({c[0], c[1], c[2]});
    }
  }

  // The records.
  const bool chunky = form.layout == WriteLayout::Ximg24;
  const uint32_t lineBytes = chunky ? (width + 15) / 16 * 16 * 3 : (width + 7) / 8;
  const uint32_t lines = chunky ? 1 : form.planes;
  std::vector<uint8_t> scan(size_t{lineBytes} * lines), previous;
  uint32_t previousRepeat = 0;
  size_t at = 2 * size_t{headerWords};
  Ops ops;
  uint32_t y = 0;
  while (y < height && lineBytes > 0) {
    uint32_t repeat = 1;
    imgrec::Record r =
        imgrec::ClassifyRecord(file.data() + at, static_cast<uint32_t>(file.size() - at), 1, false);
    if (r.kind == imgrec::RecordKind::Replication) {
      FUZZ_CHECK(r.count >= 2, "replication of %u at line %u", r.count, y);
      repeat = r.count;
      at += r.bytes;
    }
    FUZZ_CHECK(y + repeat <= height, "line %u stands for %u of %u", y, repeat, height);
    for (uint32_t k = 0; k < lines; ++k) {
      uint32_t filled = 0;
      while (filled < lineBytes) {
        r = imgrec::ClassifyRecord(file.data() + at, static_cast<uint32_t>(file.size() - at), 1,
                                   false);
        FUZZ_CHECK(r.kind != imgrec::RecordKind::Short && r.kind != imgrec::RecordKind::Replication,
                   "line %u plane %u: record kind %d at byte %zu", y, k, static_cast<int>(r.kind),
                   at);
        FUZZ_CHECK(r.produced > 0 && r.produced <= lineBytes - filled,
                   "line %u plane %u: %u bytes, %u left", y, k, r.produced, lineBytes - filled);
        filled += imgrec::EmitRecord(r, scan.data() + size_t{k} * lineBytes + filled,
                                     lineBytes - filled, ops);
        at += r.bytes;
      }
    }
    FUZZ_CHECK(scan != previous || previousRepeat == imgrec::MaxReplication,
               "line %u: an equal line not folded", y);
    for (uint32_t x = 0; x < width; ++x) {
      Colour c;
      if (chunky) {
        c = {scan[3 * x], scan[3 * x + 1], scan[3 * x + 2]};
      } else {
        uint32_t index = 0;
        for (uint32_t k = 0; k < lines; ++k)
          index |= ((scan[k * lineBytes + x / 8] >> (7 - x % 8)) & 1u) << k;
        c = filePalette[index];
      }
      for (uint32_t i = 0; i < repeat; ++i) {
        const Colour e = source(x, y + i);
        FUZZ_CHECK(c == e, "pixel %u of line %u: (%u, %u, %u) for (%u, %u, %u)", x, y + i, c.r, c.g,
                   c.b, e.r, e.g, e.b);
      }
    }
    if (chunky) {
      for (uint32_t i = 3 * width; i < lineBytes; ++i)
        FUZZ_CHECK(scan[i] == 0, "padding byte %u", i);
    }
    previous = scan;
    previousRepeat = repeat;
    y += repeat;
  }
  FUZZ_CHECK(at == file.size(), "%zu bytes after the image", file.size() - at);
  return 0;
}
