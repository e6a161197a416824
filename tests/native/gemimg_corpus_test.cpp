// gemimg itself on every real file of the corpus: which reader reads it,
// and that `gemimg convert` to PPM and to PNG gives the picture the host's
// reader decodes (which variant_corpus_test checks file by file against
// FFmpeg, netpbm and the BMP twins). For the standard files the plug-in
// reads, that is two independent readers agreeing; the BMP twins are also
// compared directly. `check` is sound for every file, with the trailing
// bytes the corpus holds.
#include "support/corpus.h"
#include "support/skips.h"
#include "variant_support.h"

#include <cstdlib>
#include <set>
#include <unistd.h>

namespace {

using namespace vtest;

std::string Corpus() { return corpus::Dir(); }

const char* Gemimg() {
  const char* bin = std::getenv("GEMIMG_BIN");
  return bin ? bin : GEMIMG_BINARY_DIR "/gemimg";
}

// The standard files the plug-in's probe takes; every other file is read by
// the host's reader.
const std::set<std::string> PluginFiles = {
    "hypview_select_box.img", "magicmac_fsel_inp.img", "thmuch_grafprog.img", "thmuch_tiger.img",
    "ztools_16color.img",     "ztools_16gray.img",     "ztools_Fifth.img",    "ztools_business.img",
    "ztools_fc1.img",         "ztools_flag_b24.img",   "ztools_ls.img",       "ztools_tru256.img",
};

// Bytes after the image data, as check reports them.
const std::map<std::string, std::string> Trailing = {
    {"hypview_disk.img", "; 28 bytes follow the image data, which ends at byte 549"},
    {"ztools_bg_pic.img", "; 1 byte follows the image data, which ends at byte 30083"},
    {"ztools_mednopal.img", "; 1 byte follows the image data, which ends at byte 30049"},
};

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The picture as R, G, B, from a netpbm file of any kind.
Bytes PnmRgb(const Bytes& pnm, uint32_t* width = nullptr) {
  const Picture picture = ParsePnm(pnm);
  if (width) *width = picture.width;
  return picture.rgb;
}

// A fresh folder for the outputs, and gemimg run on the corpus.
class GemimgRun {
protected:
  void MakeFolder() {
    dir_ = ::testing::TempDir() + "gemimg_corpus_" + std::to_string(::getpid());
    RunCommand("rm -rf " + Quote(dir_) + " && mkdir -p " + Quote(dir_));
  }
  void RemoveFolder() { RunCommand("rm -rf " + Quote(dir_)); }
  std::string Out(const std::string& name) const { return dir_ + "/" + name; }
  Bytes RunGemimg(const std::string& args) const {
    return RunCommand(std::string(Quote(Gemimg())) + " " + args + " 2>/dev/null");
  }
  std::string dir_;
};

// ---- Each file ------------------------------------------------------------

class GemimgCorpusFile : public ::testing::TestWithParam<std::string>, protected GemimgRun {
protected:
  void SetUp() override {
    ASSERT_FALSE(ReadBytes(In()).empty()) << "cannot read " << In();
    MakeFolder();
  }
  void TearDown() override { RemoveFolder(); }
  std::string In() const { return corpus::Path(GetParam()); }
};

TEST_P(GemimgCorpusFile, GoesToItsReader) {
  const std::string info = Text(RunGemimg("info --json " + Quote(In())));
  const bool plugin = PluginFiles.count(GetParam()) != 0;
  EXPECT_NE(info.find(plugin ? "\"reader\": \"plug-in\"" : "\"reader\": \"host\""),
            std::string::npos)
      << info;
  // Only the plug-in's files have a plug-in data type.
  EXPECT_EQ(info.find("\"dataType\"") != std::string::npos, plugin);
}

TEST_P(GemimgCorpusFile, ConvertsToThePictureTheReaderDecodes) {
  const Decoded want = Decode(ReadBytes(In()));
  ASSERT_TRUE(want.ok && want.progress.complete) << want.refusal << want.progress.reason;
  const Bytes wantRgb = RgbOf(want);
  const std::string ppm = Out(GetParam() + ".ppm");
  RunGemimg("convert " + Quote(In()) + " " + Quote(ppm));
  uint32_t width = 0;
  EXPECT_TRUE(SameBytes(PnmRgb(ReadBytes(ppm), &width), wantRgb));
  EXPECT_EQ(width, want.d.width);
  // .pnm is PBM for black and white and exactly the same picture.
  const std::string pnm = Out(GetParam() + ".pnm");
  RunGemimg("convert " + Quote(In()) + " " + Quote(pnm));
  EXPECT_TRUE(SameBytes(PnmRgb(ReadBytes(pnm)), wantRgb));
}

TEST_P(GemimgCorpusFile, ConvertsToAPngLibpngReadsAsThatPicture) {
  NEED_TOOLS("pngtopnm");
  const Decoded want = Decode(ReadBytes(In()));
  ASSERT_TRUE(want.ok && want.progress.complete) << want.refusal << want.progress.reason;
  const std::string out = Out(GetParam() + ".png");
  RunGemimg("convert " + Quote(In()) + " " + Quote(out));
  EXPECT_TRUE(
      SameBytes(PnmRgb(RunCommand("pngtopnm " + Quote(out) + " 2>/dev/null")), RgbOf(want)));
}

TEST_P(GemimgCorpusFile, CheckFindsItSoundWithItsTrailingBytes) {
  const std::string line = Text(RunGemimg("check " + Quote(In())));
  const auto trailing = Trailing.find(GetParam());
  const std::string tail = trailing == Trailing.end() ? "" : trailing->second;
  EXPECT_NE(line.find(": sound ("), std::string::npos) << line;
  ASSERT_GT(line.size(), tail.size()) << line;
  EXPECT_EQ(line.substr(line.size() - tail.size() - 1), tail + "\n") << line;
}

CORPUS_FILE_TESTS(GemimgCorpusFile);

// ---- The corpus as a whole ------------------------------------------------

class GemimgCorpus : public ::testing::Test, protected GemimgRun {
protected:
  void SetUp() override {
    NEED_CORPUS();
    MakeFolder();
  }
  void TearDown() override { RemoveFolder(); }
};

TEST_F(GemimgCorpus, TheTablesNameFilesOfTheCorpus) {
  const std::vector<std::string> files = corpus::AllFiles();
  EXPECT_EQ(files.size(), 33u);
  const std::set<std::string> all(files.begin(), files.end());
  for (const std::string& name : PluginFiles) EXPECT_EQ(all.count(name), 1u) << name;
  for (const auto& [name, words] : Trailing) EXPECT_EQ(all.count(name), 1u) << name;
}

TEST_F(GemimgCorpus, TheBmpTwinsAreWhatGemimgWrites) {
  for (const char* name : {"ztools_Jinnee4", "ztools_Fifth"}) {
    const std::string ppm = Out(std::string(name) + ".ppm");
    RunGemimg("convert " + Quote(Corpus() + "/" + name + ".img") + " " + Quote(ppm));
    const Picture twin = ParseBmp(ReadBytes(Corpus() + "/reference/" + name + ".bmp"));
    EXPECT_TRUE(SameBytes(PnmRgb(ReadBytes(ppm)), twin.rgb)) << name;
  }
}

} // namespace
