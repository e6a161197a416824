// gemimg itself on every real file of the corpus: which reader reads it,
// and that `gemimg convert` to PPM and to PNG gives the picture the host's
// reader decodes (which variant_corpus_test checks file by file against
// FFmpeg, netpbm and the BMP twins). For the standard files the plug-in
// reads, that is two independent readers agreeing; the BMP twins are also
// compared directly. `check` is sound for every file, with the trailing
// bytes the corpus holds, but for the two whose records run over their
// plane lines.
#include "variant_support.h"

#include <cstdlib>
#include <set>
#include <unistd.h>

namespace {

using namespace vtest;

std::string Corpus() { return GEMIMG_CORPUS_DIR; }

const char* Gemimg() {
  const char* bin = std::getenv("GEMIMG_BIN");
  return bin ? bin : GEMIMG_BINARY_DIR "/gemimg";
}

// The standard files the plug-in's probe takes; every other file is read by
// gemimg's own reader.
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

// Files whose records run over their plane lines (the corpus README counts
// them): never called sound.
const std::map<std::string, std::string> Overrun = {
    {"ztools_gem_new.img", "1920 x 960, XIMG, 8 planes): 1862 records run over"},
    {"ztools_vision.img", "240 x 258, XIMG, 4 planes): 14 records run over"},
};

std::vector<std::string> CorpusFiles() {
  const Bytes listing = RunCommand("cd " + Quote(Corpus()) + " && ls *.img 2>/dev/null");
  std::vector<std::string> names;
  std::string name;
  for (uint8_t c : listing) {
    if (c == '\n') names.push_back(name), name.clear();
    else name += static_cast<char>(c);
  }
  return names;
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The picture as R, G, B, from a netpbm file of any kind.
Bytes PnmRgb(const Bytes& pnm, uint32_t* width = nullptr) {
  const Picture picture = ParsePnm(pnm);
  if (width) *width = picture.width;
  return picture.rgb;
}

class GemimgCorpus : public ::testing::Test {
protected:
  void SetUp() override {
    if (CorpusFiles().size() != 33) GTEST_SKIP() << "no corpus at " << Corpus();
    dir_ = ::testing::TempDir() + "gemimg_corpus_" + std::to_string(::getpid());
    RunCommand("rm -rf " + Quote(dir_) + " && mkdir -p " + Quote(dir_));
  }
  void TearDown() override { RunCommand("rm -rf " + Quote(dir_)); }
  std::string Out(const std::string& name) const { return dir_ + "/" + name; }
  Bytes Run(const std::string& args) const {
    return RunCommand(std::string(Quote(Gemimg())) + " " + args + " 2>/dev/null");
  }
  std::string dir_;
};

TEST_F(GemimgCorpus, EachFileGoesToItsReader) {
  for (const std::string& name : CorpusFiles()) {
    const std::string info = Text(Run("info --json " + Quote(Corpus() + "/" + name)));
    const bool plugin = PluginFiles.count(name) != 0;
    EXPECT_NE(info.find(plugin ? "\"reader\": \"plug-in\"" : "\"reader\": \"gemimg\""), std::string::npos)
        << name << ": " << info;
    // The standard files have a plug-in data type, whichever reader reads
    // them (hypview_lines: pixel size 0, which the plug-in refuses).
    EXPECT_EQ(info.find("\"dataType\"") != std::string::npos, plugin || name == "hypview_lines.img") << name;
  }
}

TEST_F(GemimgCorpus, EveryFileConvertsToThePictureTheReaderDecodes) {
  const bool png = HaveTool("pngtopnm");
  for (const std::string& name : CorpusFiles()) {
    SCOPED_TRACE(name);
    const std::string in = Corpus() + "/" + name;
    const Decoded want = Decode(ReadBytes(in));
    ASSERT_TRUE(want.ok && want.progress.complete) << want.refusal << want.progress.reason;
    const Bytes wantRgb = RgbOf(want);
    const std::string ppm = Out(name + ".ppm");
    Run("convert " + Quote(in) + " " + Quote(ppm));
    uint32_t width = 0;
    EXPECT_TRUE(SameBytes(PnmRgb(ReadBytes(ppm), &width), wantRgb));
    EXPECT_EQ(width, want.d.width);
    // .pnm is PBM for black and white and exactly the same picture.
    const std::string pnm = Out(name + ".pnm");
    Run("convert " + Quote(in) + " " + Quote(pnm));
    EXPECT_TRUE(SameBytes(PnmRgb(ReadBytes(pnm)), wantRgb));
    if (png) {
      const std::string out = Out(name + ".png");
      Run("convert " + Quote(in) + " " + Quote(out));
      EXPECT_TRUE(SameBytes(PnmRgb(RunCommand("pngtopnm " + Quote(out) + " 2>/dev/null")), wantRgb));
    }
  }
}

TEST_F(GemimgCorpus, TheBmpTwinsAreWhatGemimgWrites) {
  for (const char* name : {"ztools_Jinnee4", "ztools_Fifth"}) {
    const std::string ppm = Out(std::string(name) + ".ppm");
    Run("convert " + Quote(Corpus() + "/" + name + ".img") + " " + Quote(ppm));
    const Picture twin = ParseBmp(ReadBytes(Corpus() + "/reference/" + name + ".bmp"));
    EXPECT_TRUE(SameBytes(PnmRgb(ReadBytes(ppm)), twin.rgb)) << name;
  }
}

TEST_F(GemimgCorpus, CheckFindsEveryFileSoundWithItsTrailingBytes) {
  for (const std::string& name : CorpusFiles()) {
    const std::string line = Text(Run("check " + Quote(Corpus() + "/" + name)));
    const auto trailing = Trailing.find(name);
    const std::string tail = trailing == Trailing.end() ? "" : trailing->second;
    const auto overrun = Overrun.find(name);
    if (overrun != Overrun.end()) {
      EXPECT_NE(line.find(": overrun (" + overrun->second), std::string::npos) << line;
      continue;
    }
    EXPECT_NE(line.find(": sound ("), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - tail.size() - 1), tail + "\n") << line;
  }
}

} // namespace
