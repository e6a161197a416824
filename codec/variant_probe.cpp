// Header parsing, the layout candidates and the default palettes.
#include "imgcodec/variant_probe.h"

#include "imgcodec/text_format.h"

#include <cstdio>

namespace imgcodec {

namespace {

// Upper limit ParseHeader sets on a TIMG file's pattern length, a header word that could otherwise
// reach 65535. A run's repeat count is one byte, so the longest pattern run gives 255 x 4096 =
// 1044480 bytes.
constexpr uint32_t MaxCarriedPattern = 4096;

// The index counts 16-bit words, not bytes. No length is passed, so the caller must first have
// checked that the word lies within the bytes it holds.
uint16_t Word(const uint8_t* bytes, size_t word) { return ReadWord(bytes, word); }

using imgtext::Format;

// 0-1000 to 0-255, rounded; components above 1000 count as 1000.
uint8_t FromThousandths(uint32_t value) {
  // Without the clamp a component of 2000 would scale to 510 and be cut to 254 by the cast.
  if (value > MaxPaletteComponent) value = MaxPaletteComponent;
  // Adding half the divisor rounds to nearest: 500 gives (127500 + 500) / 1000 = 128.
  return static_cast<uint8_t>((value * 255 + MaxPaletteComponent / 2) / MaxPaletteComponent);
}

// An Atari palette word, 0x0RGB: three bits a channel on the ST, four on
// the STE (bit 3 of each nibble then being the lowest bit of the level).
uint8_t FromStLevel(uint32_t nibble, bool ste) {
  // Bit 3 is dropped and the + 3 rounds to nearest: level 4 gives (1020 + 3) / 7 = 146.
  if (!ste) return static_cast<uint8_t>(((nibble & 7) * 255 + 3) / 7);
  // The low three bits move up and bit 3 becomes the lowest, so nibble 8 is level 1 (17), nibble 7
  // is level 14 (238) and nibble 15 is level 15 (255).
  return static_cast<uint8_t>((((nibble & 7) << 1) | ((nibble >> 3) & 1)) * 17);
}

// Goes over the words twice, because one scale holds for the whole palette and must be known
// before the first colour is converted. The caller has checked that count words are there from
// firstWord on.
void ReadStPalette(const uint8_t* bytes, size_t firstWord, uint32_t count, Description* d) {
  bool ste = false;
  // The mask picks bit 3 of each colour nibble; one such bit in one word makes every entry STE. A
  // palette with none is read as ST, so 0x0777 is full white (255), not 238.
  for (uint32_t i = 0; i < count; ++i) ste = ste || (Word(bytes, firstWord + i) & 0x0888) != 0;
  for (uint32_t i = 0; i < count && i < d->palette.size(); ++i) {
    const uint16_t v = Word(bytes, firstWord + i);
    d->palette[i] = {FromStLevel(v >> 8 & 15, ste), FromStLevel(v >> 4 & 15, ste),
                     FromStLevel(v & 15, ste)};
  }
  // Also tells ParseHeader whether the palette came from the file: 0 leaves it marked as the
  // default.
  d->fileColours = count < d->palette.size() ? count : static_cast<uint32_t>(d->palette.size());
  if (ste) d->notes.push_back("STE palette words (four bits a channel)");
}

// Writes over the first entries of a palette that already has its full size. Unlike ReadStPalette
// it does not check the palette's size, so entries must be at most 2^planes, with 3 x entries
// words present after word 10.
void ReadXimgPalette(const uint8_t* bytes, uint32_t entries, Description* d) {
  bool clamped = false;
  const bool cmy = d->modelWord == 1;
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t c[3];
    for (uint32_t k = 0; k < 3; ++k) {
      c[k] = Word(bytes, WordXimgPalette + 3 * i + k);
      clamped = clamped || c[k] > MaxPaletteComponent;
      // Must come before the CMY step: the values are unsigned, and 1000 - 1200 would wrap round
      // to a huge number.
      if (c[k] > MaxPaletteComponent) c[k] = MaxPaletteComponent;
      // Each CMY component is the complement of its RGB one: cyan 250 becomes red 750, which is
      // 191 of 255.
      if (cmy) c[k] = MaxPaletteComponent - c[k];
    }
    d->palette[i] = {FromThousandths(c[0]), FromThousandths(c[1]), FromThousandths(c[2])};
  }
  d->fileColours = entries;
  if (clamped) d->notes.push_back("palette components above 1000 taken as 1000");
}

const char* KindForRefusal(HeaderKind kind) {
  switch (kind) {
  case HeaderKind::Ximg: return "XIMG";
  case HeaderKind::Sttt: return "STTT";
  case HeaderKind::Timg: return "TIMG";
  default: return "IMG";
  }
}

// Rounds up to a multiple: width 20 gives 24 for 8 pixels and 32 for 16, while 1 leaves it as it
// is. Widths come from a 16-bit word, so the sum cannot overflow.
uint32_t PadTo(uint32_t width, uint32_t pixels) { return (width + pixels - 1) / pixels * pixels; }

} // namespace

std::vector<Colour> DefaultPalette(uint32_t planes) {
  std::vector<Colour> p;
  if (planes < 1 || planes > MaxIndexedPlanes) return p;
  for (uint32_t i = 0; i < (1u << planes); ++i) p.push_back(DefaultColour(planes, i));
  return p;
}

// The status follows the checks: NotImg while the words may belong to another format, Unsupported
// once they look like an IMG header, Ok at the end. An early return thus carries the right status
// without setting it, and the description keeps the words read so far.
HeaderResult ParseHeader(const uint8_t* bytes, size_t got, bool headerComplete) {
  HeaderResult result;
  result.status = HeaderStatus::NotImg;
  Description& d = result.description;
  // Version and header length, the two words read next, take four bytes.
  if (got < 4) {
    result.refusal = Format("not an IMG file: it is %u bytes long, shorter than any header",
                            static_cast<unsigned>(got));
    return result;
  }
  d.version = Word(bytes, WordVersion);
  d.headerWords = Word(bytes, WordHeaderWords);
  // Text and other formats' signatures put a non-zero byte first.
  if (d.version > 0xFF) {
    result.refusal = Format("not an IMG file: the version word is %u", d.version);
    return result;
  }
  if (d.headerWords < 8) {
    result.refusal = Format("not an IMG file: the header length is %u words", d.headerWords);
    return result;
  }
  // The reads below need all eight standard words. CutShort rather than NotImg matters to
  // ReadHeader, which turns it into NeedMore while more bytes may come.
  if (got < 16 || !headerComplete) {
    result.status = HeaderStatus::CutShort;
    result.refusal =
        Format("not an IMG file: the file ends inside its %u-word header", d.headerWords);
    return result;
  }
  d.planes = Word(bytes, WordPlanes);
  d.patternLength = Word(bytes, WordPatternLength);
  d.pixelWidth = Word(bytes, WordPixelWidth);
  d.pixelHeight = Word(bytes, WordPixelHeight);
  d.width = Word(bytes, WordWidth);
  d.height = Word(bytes, WordHeight);
  // Taken from the declared length, not from got, so it is right even when the header is longer
  // than the bytes passed.
  d.dataOffset = HeaderBytes(d.headerWords);
  // Words beyond what was passed count as absent: nothing past them is read.
  const size_t words = got / 2 < d.headerWords ? got / 2 : d.headerWords;
  // words never exceeds the declared length, so image data after an 8- or 9-word header cannot
  // pass for a magic.
  const bool magic = words >= 10; // the extension's four bytes, words 8 and 9

  if (d.headerWords == HeaderWordsPlain) {
    d.header = HeaderKind::Plain;
  } else if (d.headerWords == HeaderWordsNine) {
    d.header = HeaderKind::NineWords;
    d.hasModelWord = words >= 9;
    d.modelWord = d.hasModelWord ? Word(bytes, WordColourModel) : 0;
  } else if (magic && HasMagic(bytes, MagicXimg)) {
    d.header = HeaderKind::Ximg;
    if (words >= 11) {
      d.hasModelWord = true;
      d.modelWord = Word(bytes, WordXimgModel);
    }
  } else if (magic && HasMagic(bytes, MagicSttt)) {
    d.header = HeaderKind::Sttt;
  } else if (magic && HasMagic(bytes, MagicTimg)) {
    d.header = HeaderKind::Timg;
  } else if (words >= 9 && Word(bytes, WordStPaletteMark) == StPaletteMark && d.planes >= 1 &&
             d.planes <= 4 && (d.headerWords == 25 || d.headerWords == 9 + (1u << d.planes))) {
    // With no magic to go by, the mark, 1-4 planes and the length must all agree: 25 words (9 +
    // 16), or 9 + 2^planes, such as 13 for 2 planes.
    d.header = HeaderKind::StPalette;
  } else {
    d.header = HeaderKind::Unknown;
    d.notes.push_back(Format("%u header words after the eighth skipped", d.headerWords - 8u));
  }

  if (d.planes == 0) {
    result.refusal = "not an IMG file: the planes word is 0";
    return result;
  }
  if (d.planes > MaxPlanes) {
    result.refusal = Format("not an IMG file: the planes word is %u", d.planes);
    return result;
  }
  // What follows refuses IMG files that no reader here takes.
  result.status = HeaderStatus::Unsupported;
  // Only noted here, but Candidates still wants version 1 exactly before it offers the forms that
  // word 8 selects.
  if (d.version != 1) d.notes.push_back(Format("version word %u, read as version 1", d.version));

  // Direct colour.
  if (d.header == HeaderKind::Timg) {
    // These depths stand when the header is too short to give its own; 16 planes then become
    // 5-6-5.
    uint32_t r = 5, g = 5, b = 5;
    if (words >= 14) {
      const uint32_t components = Word(bytes, WordTimgComponents);
      r = Word(bytes, WordTimgBits);
      g = Word(bytes, WordTimgBits + 1);
      b = Word(bytes, WordTimgBits + 2);
      if (components != 3 || r < 1 || r > 8 || g < 1 || g > 8 || b < 1 || b > 8) {
        result.refusal = Format("TIMG with %u components of %u-%u-%u bits is not supported",
                                components, r, g, b);
        return result;
      }
    } else if (d.planes == 16) {
      g = 6;
    }
    // Each plane carries one bit of one component, so the depths must add up to the planes, as 5 +
    // 5 + 5 = 15.
    if (r + g + b != d.planes) {
      result.refusal =
          Format("TIMG with %u planes for %u-%u-%u bits is not supported", d.planes, r, g, b);
      return result;
    }
    // Records run on over line ends here, through a buffer of the longest
    // record's output.
    if (d.patternLength > MaxCarriedPattern) {
      result.refusal = Format("TIMG with a pattern length of %u is not supported", d.patternLength);
      return result;
    }
    // A non-zero redBits is also how Candidates tells direct colour from palette planes; the range
    // check above keeps it from being 0.
    d.redBits = static_cast<uint8_t>(r);
    d.greenBits = static_cast<uint8_t>(g);
    d.blueBits = static_cast<uint8_t>(b);
  } else if (d.planes == 15) {
    // The same planes as TIMG's 5-5-5, but without its records running over line ends or its line
    // copies, which Candidates grants by header kind.
    d.redBits = d.greenBits = d.blueBits = 5;
  } else if (d.planes > 8 && d.planes != 16 && d.planes != 24 && d.planes != 32) {
    result.refusal = std::string(KindForRefusal(d.header)) +
                     Format(" with %u planes is not supported", d.planes);
    return result;
  }

  // Palettes: the default, then whatever the file gives over it.
  if (d.planes <= 8) {
    // Comes first because the palette readers write into existing entries; those the file does not
    // give keep their default.
    d.palette = DefaultPalette(d.planes);
    const uint32_t colours = 1u << d.planes;
    if (d.header == HeaderKind::Ximg && words >= 11) {
      if (d.modelWord > 1) {
        d.notes.push_back(Format("XIMG colour model %u is not one we know: its palette is not used",
                                 d.modelWord));
      } else {
        // Eleven words stand before the colours, so a 59-word header holds (59 - 11) / 3 = 16. An
        // incomplete last colour is dropped.
        uint32_t entries = static_cast<uint32_t>((words - 11) / 3);
        if (entries > colours) entries = colours;
        if (entries) ReadXimgPalette(bytes, entries, &d);
        if (entries && entries < colours)
          d.notes.push_back(Format("the XIMG palette holds %u of %u colours; the rest are the "
                                   "default ones",
                                   entries, colours));
      }
    } else if (d.header == HeaderKind::Sttt && words >= 11) {
      uint32_t count = Word(bytes, WordStttCount);
      // The file's count is trusted only as far as words were passed; words is at least 11 here,
      // so the subtraction cannot wrap.
      if (count > words - 11) count = static_cast<uint32_t>(words - 11);
      if (count > colours) count = colours;
      if (count) ReadStPalette(bytes, 11, count, &d);
    } else if (d.header == HeaderKind::StPalette) {
      // The header length says how many palette words follow; no more are
      // read than were passed.
      uint32_t count = d.headerWords - 9u;
      if (count > words - 9) count = words > 9 ? static_cast<uint32_t>(words - 9) : 0;
      // A 25-word header has 16 palette words whatever its planes; with 2 planes only the first 4
      // are used.
      if (count > colours) count = colours;
      if (count) ReadStPalette(bytes, 9, count, &d);
    }
    d.paletteSource = d.fileColours ? PaletteSource::File : PaletteSource::Default;
  } else {
    d.paletteSource = PaletteSource::None;
    d.indexed = false;
  }

  const std::vector<Candidate> candidates = Candidates(d);
  // Candidates gives at least one reading for every header that gets this far, so front() is
  // valid. The choice is provisional: SettleLayout may apply another.
  ApplyCandidate(candidates.front(), &d);
  result.ok = true;
  result.status = HeaderStatus::Ok;
  return result;
}

HeaderResult ReadHeader(const uint8_t* bytes, size_t size, bool wholeFile) {
  const size_t plain = HeaderBytes(HeaderWordsPlain);
  if (size < 4) {
    if (wholeFile) return ParseHeader(bytes, size, false);
    HeaderResult more;
    more.status = HeaderStatus::NeedMore;
    more.wanted = plain;
    return more;
  }
  const size_t declared = HeaderBytes(ReadWord(bytes, WordHeaderWords));
  size_t needed = declared < MaxHeaderBytesUsed ? declared : MaxHeaderBytesUsed;
  // ParseHeader wants 16 bytes even when the length word claims less.
  if (needed < plain) needed = plain;
  // In a whole file the declared header must fit, even the part that is not looked at. Otherwise
  // the rest is taken to follow, and the ByteSource overload finds out while skipping it.
  if (size >= needed) return ParseHeader(bytes, size, wholeFile ? size >= declared : true);
  // Cut short, or still arriving: the first words may refuse it already.
  HeaderResult partial = ParseHeader(bytes, size, false);
  // An incomplete header can only come back as NotImg or CutShort, and NotImg will not change with
  // more bytes. With 16 bytes of a 9-word header the answer is NeedMore, wanted 18.
  if (wholeFile || partial.status == HeaderStatus::NotImg) return partial;
  partial.status = HeaderStatus::NeedMore;
  partial.ok = false;
  partial.refusal.clear();
  partial.wanted = needed;
  return partial;
}

// Asks for four bytes, then for just what the header phase wants, so that no image data is taken
// from a source that may be unable to go back.
HeaderResult ReadHeader(ByteSource& source) {
  uint8_t header[MaxHeaderBytesUsed];
  size_t got = 0;
  // A source may hand over less than asked, so this repeats until the count is reached; false
  // means the data ended or the read failed.
  auto fill = [&](size_t upTo) {
    while (got < upTo) {
      const size_t part = source.Read(header + got, upTo - got);
      if (part == 0) return false;
      got += part;
    }
    return true;
  };
  bool more = fill(4);
  HeaderResult h;
  if (more) {
    h = ReadHeader(header, got, false);
    if (h.status == HeaderStatus::NeedMore) {
      more = fill(h.wanted);
      // When the fill fell short, the bytes so far are judged as the whole file, which makes a cut
      // header CutShort instead of NeedMore again.
      h = ReadHeader(header, got, !more);
    }
  }
  // Serves files of fewer than four bytes, which have not been parsed yet; after a short second
  // fill it repeats the same answer.
  if (!more && !source.Failed()) h = ReadHeader(header, got, true);
  // The rest of a long header is skipped.
  if (h.ok) {
    // The comparison guards the unsigned subtraction. A header may declare 65535 words (131070
    // bytes), so the rest goes through a small buffer in pieces.
    for (size_t left = h.description.dataOffset > got ? h.description.dataOffset - got : 0;
         left > 0;) {
      uint8_t skip[4096];
      const size_t want = left < sizeof skip ? left : sizeof skip;
      const size_t part = source.Read(skip, want);
      if (part == 0) {
        if (source.Failed()) break;
        h.ok = false;
        h.status = HeaderStatus::CutShort;
        h.refusal = Format("not an IMG file: the file ends inside its %u-word header",
                           h.description.headerWords);
        return h;
      }
      left -= part;
    }
  }
  // Comes last and overrides any earlier answer, since a failed read otherwise looks like a file
  // that ends early.
  if (source.Failed()) {
    h.ok = false;
    h.status = HeaderStatus::ReadFailed;
    h.refusal = "the file could not be read";
  }
  return h;
}

std::vector<Candidate> Candidates(const Description& d) {
  std::vector<Candidate> out;
  auto add = [&](Layout layout, uint32_t padding, uint32_t records, uint32_t bytes,
                 uint32_t pattern, uint32_t unit) {
    for (const Candidate& c : out) {
      // Equal line lengths read the same records, so width 640 (80 bytes either way) gives one
      // planar reading and needs no walk, while width 20 gives 3 and 4 bytes and keeps both.
      if (c.layout == layout && c.lineBytes == bytes) return; // the same reading
    }
    const bool timg = d.header == HeaderKind::Timg;
    out.push_back({layout, padding, records, bytes, pattern, unit, timg, timg});
  };
  const uint32_t w = d.width;
  const bool nine = d.header == HeaderKind::NineWords;
  // The plug-in's own layouts, under exactly the header it writes.
  if (nine && d.version == 1 && d.modelWord == ColourModelComponents && d.planes == 1) {
    if (d.patternLength == 3) {
      // Pattern length 3 only marks this form in the header; its records are read with patterns of
      // one byte, in three lines of w bytes.
      add(Layout::PluginRgb, 1, 3, w, 1, 1);
    } else {
      // Over any other pattern length the plug-in reads the file as black
      // and white: so do we, unless only the other writers' form lines up.
      for (uint32_t pad : {8u, 16u})
        add(Layout::Planar, pad, 1, PadTo(w, pad) / 8, d.patternLength, 1);
    }
    // Added last, so a tie goes to the readings before it.
    add(Layout::Bgr24InUnits, 1, 1, 3 * w, d.patternLength, 3);
    return out;
  }
  // No return follows: the eight-plane readings are added after it. At width 20 that sets one line
  // of 20 bytes against eight lines of 3 or 4.
  if (nine && d.version == 1 && d.modelWord == 1 && d.planes == 8 && d.patternLength == 1)
    add(Layout::PluginGrey8, 1, 1, w, 1, 1);

  const bool direct = d.redBits != 0;
  if (d.planes <= 8 || direct) {
    const Layout layout = direct ? Layout::PlanarDirect : Layout::Planar;
    for (uint32_t pad : {8u, 16u})
      add(layout, pad, d.planes, PadTo(w, pad) / 8, d.patternLength, 1);
    return out;
  }
  const Layout layout = d.planes == 16   ? Layout::Chunky565
                        : d.planes == 24 ? Layout::Chunky24
                                         : Layout::Chunky32;
  // Only 16, 24 and 32 planes get here. A 24-plane row of width 5 may take 24, 48 or, unpadded, 15
  // bytes.
  const uint32_t pixelBytes = d.planes / 8;
  for (uint32_t pad : {8u, 16u, 1u})
    add(layout, pad, 1, PadTo(w, pad) * pixelBytes, d.patternLength, 1);
  return out;
}

// May be applied again to the same description with another candidate, so each case leaves the
// palette fit for its layout whatever the last one left there.
void ApplyCandidate(const Candidate& c, Description* d) {
  d->layout = c.layout;
  d->padding = c.padding;
  d->lineRecords = c.lineRecords;
  d->lineBytes = c.lineBytes;
  d->recordPattern = c.recordPattern;
  d->recordUnit = c.recordUnit;
  d->carryOver = c.carryOver;
  d->lineCopies = c.lineCopies;
  switch (c.layout) {
  case Layout::Planar:
    d->indexed = true;
    // A file's palette of the right size is kept. Grey levels need their own test, because they
    // have 256 entries just like an 8-plane palette.
    if (d->paletteSource == PaletteSource::GreyLevels || d->palette.size() != (1u << d->planes)) {
      d->palette = DefaultPalette(d->planes);
      d->paletteSource = PaletteSource::Default;
    }
    break;
  case Layout::PluginGrey8:
    d->indexed = true;
    d->palette.clear();
    for (uint32_t i = 0; i < 256; ++i) {
      const uint8_t v = static_cast<uint8_t>(i);
      d->palette.push_back({v, v, v});
    }
    d->paletteSource = PaletteSource::GreyLevels;
    break;
  default:
    d->indexed = false;
    // A 1-plane header that turns out to be true colour got a black-and-white palette in
    // ParseHeader, which must not stay.
    d->palette.clear();
    d->paletteSource = PaletteSource::None;
    break;
  }
}

Candidate ReadingOf(const Description& d) {
  // The values go by position and must follow Candidate's member order; several share a type, so a
  // swap would still compile.
  return {d.layout,        d.padding,    d.lineRecords, d.lineBytes,
          d.recordPattern, d.recordUnit, d.carryOver,   d.lineCopies};
}

const char* HeaderKindWords(HeaderKind kind) {
  switch (kind) {
  case HeaderKind::Plain: return "standard (8 words)";
  case HeaderKind::NineWords: return "standard (9 words)";
  case HeaderKind::Ximg: return "XIMG";
  case HeaderKind::Sttt: return "STTT";
  case HeaderKind::StPalette: return "Atari ST palette (0x0080 and 16 palette words)";
  case HeaderKind::Timg: return "TIMG";
  case HeaderKind::Unknown: return "unknown extension (skipped)";
  }
  // The switch has no default label, so compilers that warn about unhandled enumerators will point
  // here when a kind is added.
  return "";
}

const char* LayoutWords(Layout layout) {
  switch (layout) {
  case Layout::Planar: return "bit planes";
  case Layout::PlanarDirect: return "bit planes of red, green and blue";
  case Layout::Chunky565: return "chunky 5-6-5 pixels";
  case Layout::Chunky24: return "chunky R, G, B bytes";
  case Layout::Chunky32: return "chunky x, R, G, B bytes";
  case Layout::PluginGrey8: return "the plug-in's 8-bit form (a line of grey levels)";
  case Layout::PluginRgb: return "the plug-in's true colour (R, G and B lines)";
  case Layout::Bgr24InUnits: return "chunky B, G, R bytes, counts in units of 3 bytes";
  }
  return "";
}

std::string PaletteWords(const Description& d) {
  switch (d.paletteSource) {
  case PaletteSource::None: return "none (direct colour)";
  case PaletteSource::GreyLevels: return "grey levels";
  case PaletteSource::Default:
    return Format("default (%u colours)", static_cast<unsigned>(d.palette.size()));
  case PaletteSource::File:
    // Sets a partly filled palette apart: 4 colours given for 4 planes reads "4 of 16 colours".
    if (d.fileColours < d.palette.size())
      return Format("from the file (%u of %u colours, the rest default)", d.fileColours,
                    static_cast<unsigned>(d.palette.size()));
    return Format("from the file (%u colours)", d.fileColours);
  }
  return "";
}

std::string PaddingWords(const Description& d) {
  std::string text = d.padding == 1 ? "none" : Format("%u pixels", d.padding);
  switch (d.decision) {
  case Decision::Only: break;
  case Decision::Walked: text += " (chosen by the records)"; break;
  case Decision::Assumed: text += " (assumed: the input could not be read twice)"; break;
  }
  return text;
}

std::string Summary(const Description& d) {
  std::string text = HeaderKindWords(d.header);
  text += Format(d.planes == 1 ? ", %u plane, " : ", %u planes, ", d.planes);
  text += LayoutWords(d.layout);
  if (d.indexed) text += ", palette " + PaletteWords(d);
  // These three forms have a fixed padding of 1, so the padding words are left out, but a choice
  // made by walking the records is still told.
  if (d.layout != Layout::PluginGrey8 && d.layout != Layout::PluginRgb &&
      d.layout != Layout::Bgr24InUnits)
    text += ", padding " + PaddingWords(d);
  else if (d.decision == Decision::Walked) text += " (chosen by the records)";
  return text;
}

} // namespace imgcodec
