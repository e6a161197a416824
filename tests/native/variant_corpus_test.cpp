// Every real file of the corpus read by the variant reader and compared
// with an independent expectation: FFmpeg's decode or netpbm's where they
// are right, the BMP twins that sit next to two of the files upstream, and
// for the three FFmpeg reads wrongly, FFmpeg's decode of a copy made right
// (xaaes_hc_dbox under a header that says its rows are padded to 8 pixels;
// ztools_vision and ztools_gem_new with every record cut at the end of its
// plane line, which FFmpeg does not do itself).
//
// Pixels are compared as colours where the palette is in the file (FFmpeg
// scales XIMG components as we do), as FFmpeg's palette indices where the
// palette is a convention (its default 16 colours and its scaling of
// Atari words differ from ours), and as netpbm's picture up to a change of
// colours.
#include "support/corpus.h"
#include "support/skips.h"
#include "variant_support.h"

#include <set>

namespace {

using namespace vtest;

enum Oracle : uint32_t {
  FfRgb = 1,         // FFmpeg's colours of the file
  FfIndex = 2,       // FFmpeg's palette indices of the file
  Netpbm = 4,        // gemtopnm's picture, up to a change of colours
  Bmp = 8,           // the BMP twin's colours
  FfRgbPlain = 16,   // FFmpeg's colours of the records under an 8-word header
  FfIndexPlain = 32, // FFmpeg's indices of the records under an 8-word header
  FfRgbClipped = 64, // FFmpeg's colours of the records cut at their lines' ends
  FfIndexClipped = 128,
};

struct CorpusFile {
  const char* name;
  uint32_t oracles;
  imgvariant::Layout layout;
  uint32_t padding;
  uint64_t trailing;
  uint32_t clipped;
};

using imgvariant::Layout;

const CorpusFile Files[] = {
    {"hypview_disk.img", FfRgb | Netpbm, Layout::Planar, 8, 28, 0},
    {"hypview_drvuproc.img", FfRgb | Netpbm, Layout::Planar, 8, 0, 0},
    {"hypview_lines.img", FfRgb | Netpbm, Layout::Planar, 8, 0, 0},
    {"hypview_select_box.img", FfRgb | Netpbm, Layout::Planar, 8, 0, 0},
    {"hypview_st-guide.img", FfRgb | Netpbm, Layout::Planar, 8, 0, 0},
    {"hypview_wr_modi.img", FfRgb | Netpbm, Layout::Planar, 8, 0, 0},
    {"magicmac_fsel_inp.img", FfRgb | Netpbm, Layout::Planar, 8, 0, 0},
    {"thmuch_grafprog.img", FfRgb | Netpbm, Layout::Planar, 8, 0, 0},
    {"thmuch_tiger.img", FfRgb | Netpbm, Layout::Planar, 8, 0, 0},
    {"xaaes_8b_popbkg.img", FfRgb, Layout::Planar, 8, 0, 0},
    {"xaaes_hc_dbox.img", FfRgbPlain, Layout::Chunky24, 8, 0, 0},
    {"xaaes_hc_exterior.img", FfIndex, Layout::Planar, 8, 0, 0},
    {"xaaes_hc_info.img", FfRgb, Layout::Chunky24, 8, 0, 0},
    {"ztools_16color.img", Netpbm | FfIndexPlain, Layout::Planar, 8, 0, 0},
    {"ztools_16gray.img", Netpbm | FfIndexPlain, Layout::Planar, 8, 0, 0},
    {"ztools_4colors.img", FfRgb, Layout::Planar, 8, 0, 0},
    {"ztools_Fifth.img", Bmp | FfRgb | Netpbm, Layout::Planar, 8, 0, 0},
    {"ztools_Jinnee4.img", Bmp | FfRgb | Netpbm, Layout::Planar, 8, 0, 0},
    {"ztools_T2__IC2.img", FfRgb, Layout::Chunky24, 16, 0, 0},
    {"ztools_bg_pic.img", FfIndex, Layout::Planar, 8, 1, 0},
    {"ztools_business.img", FfRgb | Netpbm, Layout::Planar, 8, 0, 0},
    {"ztools_donna.img", FfRgb, Layout::Planar, 8, 0, 0},
    {"ztools_fc1.img", FfRgb | Netpbm, Layout::Planar, 8, 0, 0},
    {"ztools_flag_b24.img", FfIndex | Netpbm, Layout::Planar, 8, 0, 0},
    {"ztools_fsnap32k.img", FfRgb, Layout::PlanarDirect, 8, 0, 0},
    {"ztools_gem_new.img", FfRgbClipped, Layout::Planar, 8, 0, 1862},
    {"ztools_gray_hi.img", FfRgb | Netpbm, Layout::Planar, 8, 0, 0},
    {"ztools_ls.img", FfRgb | Netpbm, Layout::Planar, 8, 0, 0},
    {"ztools_mednopal.img", FfIndex, Layout::Planar, 8, 1, 0},
    {"ztools_stsorry.img", FfIndex | Netpbm, Layout::Planar, 8, 0, 0},
    {"ztools_teststtt.img", FfIndex | Netpbm, Layout::Planar, 8, 0, 0},
    {"ztools_tru256.img", FfIndex | Netpbm, Layout::Planar, 8, 0, 0},
    {"ztools_vision.img", FfIndexClipped, Layout::Planar, 8, 0, 14},
};

std::string Corpus() { return corpus::Dir(); }

const CorpusFile* TableRow(const std::string& name) {
  for (const CorpusFile& f : Files)
    if (name == f.name) return &f;
  return nullptr;
}

// The same records under an 8-word header (words 0 and 2-7 kept).
Bytes PlainCopy(const Bytes& file) {
  const uint32_t headerBytes = 2u * (file[2] << 8 | file[3]);
  Bytes copy(file.begin(), file.begin() + 16);
  copy[2] = 0;
  copy[3] = 8;
  copy.insert(copy.end(), file.begin() + headerBytes, file.end());
  return copy;
}

// The records rewritten so that none produces more than its plane line
// still needs: a run or bit string shortened, a pattern run cut to its
// whole repeats and a bit string of the pattern's first bytes. Independent
// of the reader: the grammar walked byte by byte.
Bytes ClippedCopy(const Bytes& file) {
  const uint32_t headerBytes = 2u * (file[2] << 8 | file[3]);
  const uint32_t planes = file[4] << 8 | file[5];
  const uint32_t pattern = file[6] << 8 | file[7];
  const uint32_t width = file[12] << 8 | file[13];
  const uint32_t height = file[14] << 8 | file[15];
  const uint32_t lineBytes = (width + 7) / 8;
  Bytes out(file.begin(), file.begin() + headerBytes);
  size_t at = headerBytes;
  uint32_t rows = 0;
  while (rows < height && at < file.size()) {
    uint32_t replication = 1;
    for (uint32_t k = 0; k < planes; ++k) {
      uint32_t fill = 0;
      while (fill < lineBytes && at < file.size()) {
        const uint8_t b0 = file[at];
        if (b0 == 0x00 && file.at(at + 1) == 0x00 && file.at(at + 2) == 0xFF) {
          replication = file.at(at + 3);
          out.insert(out.end(), file.begin() + static_cast<long>(at),
                     file.begin() + static_cast<long>(at + 4));
          at += 4;
          continue;
        }
        const uint32_t room = lineBytes - fill;
        if (b0 == 0x00) {
          const uint32_t n = file.at(at + 1);
          const Bytes p(file.begin() + static_cast<long>(at + 2),
                        file.begin() + static_cast<long>(at + 2 + pattern));
          const uint32_t whole = n * pattern <= room ? n : room / pattern;
          if (whole) out = Concat({out, {0x00, static_cast<uint8_t>(whole)}, p});
          if (whole < n && room % pattern)
            out = Concat({out, BitString(Bytes(p.begin(), p.begin() + room % pattern))});
          fill += n * pattern <= room ? n * pattern : room;
          at += 2 + pattern;
        } else if (b0 == 0x80) {
          const uint32_t n = file.at(at + 1);
          const uint32_t keep = n <= room ? n : room;
          if (keep)
            out = Concat({out, BitString(Bytes(file.begin() + static_cast<long>(at + 2),
                                               file.begin() + static_cast<long>(at + 2 + keep)))});
          fill += keep;
          at += 2 + n;
        } else {
          const uint32_t n = b0 & 0x7Fu;
          const uint32_t keep = n <= room ? n : room;
          out.push_back(static_cast<uint8_t>((b0 & 0x80) | keep));
          fill += keep;
          at += 1;
        }
      }
    }
    rows += replication;
  }
  return out;
}

// ---- Each file ------------------------------------------------------------

class VariantCorpusFile : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override {
    row_ = TableRow(GetParam());
    ASSERT_NE(row_, nullptr) << GetParam() << " is not in the table";
    file_ = ReadBytes(corpus::Path(GetParam()));
    ASSERT_FALSE(file_.empty()) << "cannot read " << corpus::Path(GetParam());
  }
  std::string Path() const { return corpus::Path(GetParam()); }
  const CorpusFile* row_ = nullptr;
  Bytes file_;
};

TEST_P(VariantCorpusFile, ReadsWholeWithItsFacts) {
  const CorpusFile& f = *row_;
  for (bool rewindable : {true, false}) {
    SCOPED_TRACE(rewindable ? "read twice" : "read once");
    const Decoded out = Decode(file_, rewindable);
    ASSERT_TRUE(out.ok) << out.refusal;
    // Read once only, a file with several readings gets the first.
    if (!rewindable && out.d.decision != imgvariant::Decision::Only) {
      EXPECT_EQ(out.d.decision, imgvariant::Decision::Assumed);
      EXPECT_EQ(out.d.padding, 8u);
      continue;
    }
    EXPECT_TRUE(out.progress.complete) << out.progress.reason;
    EXPECT_EQ(out.rows.size(), static_cast<size_t>(out.rowBytes) * out.d.height);
    EXPECT_EQ(out.d.layout, f.layout);
    EXPECT_EQ(out.d.padding, f.padding);
    EXPECT_EQ(out.progress.trailingBytes, f.trailing);
    EXPECT_EQ(out.progress.dataEnd + out.progress.trailingBytes, file_.size());
    EXPECT_EQ(out.progress.clippedRecords, f.clipped);
  }
}

TEST_P(VariantCorpusFile, MatchesFfmpegAndNetpbmWhereTheyAreRight) {
  const CorpusFile& f = *row_;
  NEED_TOOLS("ffmpeg");
  if (f.oracles & Netpbm) NEED_TOOLS("gemtopnm");
  const Decoded out = Decode(file_);
  ASSERT_TRUE(out.ok);
  const size_t pixels = static_cast<size_t>(out.d.width) * out.d.height;
  if (f.oracles & FfRgb) {
    EXPECT_TRUE(SameBytes(RgbOf(out), FfmpegRgb(Path()))) << "FFmpeg's colours";
  }
  if (f.oracles & FfIndex) {
    ASSERT_TRUE(out.d.indexed);
    EXPECT_TRUE(SameBytes(out.rows, FfmpegIndices(Path(), pixels))) << "FFmpeg's indices";
  }
  if (f.oracles & FfRgbPlain) {
    EXPECT_TRUE(SameBytes(RgbOf(out), FfmpegRgb(Staged(f.name, PlainCopy(file_)).path)))
        << "FFmpeg's colours of the 8-word copy";
  }
  if (f.oracles & FfIndexPlain) {
    EXPECT_TRUE(SameBytes(out.rows, FfmpegIndices(Staged(f.name, PlainCopy(file_)).path, pixels)))
        << "FFmpeg's indices of the 8-word copy";
  }
  if (f.oracles & FfRgbClipped) {
    EXPECT_TRUE(SameBytes(RgbOf(out), FfmpegRgb(Staged(f.name, ClippedCopy(file_)).path)))
        << "FFmpeg's colours of the clipped copy";
  }
  if (f.oracles & FfIndexClipped) {
    EXPECT_TRUE(SameBytes(out.rows, FfmpegIndices(Staged(f.name, ClippedCopy(file_)).path, pixels)))
        << "FFmpeg's indices of the clipped copy";
  }
  if (f.oracles & Netpbm) {
    const Picture theirs = ParsePnm(RunCommand("gemtopnm " + Quote(Path()) + " 2>/dev/null"));
    EXPECT_EQ(theirs.width, out.d.width);
    EXPECT_EQ(theirs.height, out.d.height);
    EXPECT_TRUE(SamePartition(RgbOf(out), theirs.rgb)) << "netpbm's picture";
  }
}

CORPUS_FILE_TESTS(VariantCorpusFile);

// ---- The corpus as a whole ------------------------------------------------

struct CorpusTest : ::testing::Test {
  void SetUp() override { NEED_CORPUS(); }
};

TEST_F(CorpusTest, EveryFileIsInTheTable) {
  const std::vector<std::string> listed = corpus::AllFiles();
  std::set<std::string> table;
  for (const CorpusFile& f : Files) table.insert(f.name);
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), table);
  EXPECT_EQ(table.size(), 33u);
  // Every file has an FFmpeg reading to be compared with.
  for (const CorpusFile& f : Files) EXPECT_NE(f.oracles & ~(Netpbm | Bmp), 0u) << f.name;
}

TEST_F(CorpusTest, FfmpegIsWrongWhereWeSayItIs) {
  // The three files FFmpeg misreads: its own decode differs from ours.
  NEED_TOOLS("ffmpeg");
  for (const char* name : {"xaaes_hc_dbox.img", "ztools_vision.img", "ztools_gem_new.img"}) {
    const Decoded out = Decode(ReadBytes(Corpus() + "/" + name));
    const Bytes theirs = FfmpegRgb(Corpus() + "/" + name);
    EXPECT_EQ(theirs.size(), RgbOf(out).size()) << name;
    EXPECT_NE(theirs, RgbOf(out)) << name;
  }
}

TEST_F(CorpusTest, MatchesTheBmpTwins) {
  for (const CorpusFile& f : Files) {
    if (!(f.oracles & Bmp)) continue;
    std::string twin = Corpus() + "/reference/" + f.name;
    twin.replace(twin.size() - 3, 3, "bmp");
    const Picture picture = ParseBmp(ReadBytes(twin));
    const Decoded out = Decode(ReadBytes(Corpus() + "/" + f.name));
    ASSERT_EQ(picture.width, out.d.width) << twin;
    EXPECT_TRUE(SameBytes(RgbOf(out), picture.rgb)) << twin;
  }
}

TEST_F(CorpusTest, TwinFilesAgree) {
  // Same records, different headers: the 9-word pair and their 8-word
  // twin; the ST palette header and its bare twin (indices alike, colours
  // not); STTT and the 0x0080 form.
  const struct {
    const char* a;
    const char* b;
    bool sameColours;
  } pairs[] = {
      {"ztools_16color.img", "ztools_flag_b24.img", true},
      {"ztools_16gray.img", "ztools_flag_b24.img", true},
      {"ztools_bg_pic.img", "ztools_mednopal.img", false},
      {"ztools_teststtt.img", "ztools_stsorry.img", true},
  };
  for (const auto& p : pairs) {
    const Decoded a = Decode(ReadBytes(Corpus() + "/" + p.a));
    const Decoded b = Decode(ReadBytes(Corpus() + "/" + p.b));
    EXPECT_EQ(a.rows, b.rows) << p.a;
    EXPECT_EQ(a.d.palette == b.d.palette, p.sameColours) << p.a;
  }
}

} // namespace
