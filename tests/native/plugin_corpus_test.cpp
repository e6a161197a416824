// The plug-in on every real file of the corpus, natively: each file's probe
// report or read, as pinned in tests/plugin_corpus.txt (the same table the
// Windows build must match under Wine). The plug-in reads the standard
// files and refuses the rest with the probe's reports; gemimg's own reader
// takes those, and nothing of the plug-in changes.
#include "../plugin_corpus.h"
#include "plugin/exports.h"
#include "support/corpus.h"
#include "support/plugin_test.h"

#include <set>

namespace {

const std::string Table = GEMIMG_SOURCE_DIR "/tests/plugin_corpus.txt";

class PluginCorpusFile : public PluginTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(PluginCorpusFile, GivesItsPinnedReportOrLines) {
  const std::map<std::string, std::string> pinned = plugincorpus::Pinned(Table);
  const auto want = pinned.find(GetParam());
  ASSERT_NE(want, pinned.end()) << GetParam() << " is not pinned in " << Table;
  const HFILE file = OpenForRead(corpus::Path(GetParam()));
  ASSERT_GE(file, 0) << "cannot open " << corpus::Path(GetParam());
  const std::string got = plugincorpus::Summary(vxImgGetFileData, vxImgFileRead, file);
  CloseFile(file);
  EXPECT_EQ(got, want->second);
}

CORPUS_FILE_TESTS(PluginCorpusFile);

TEST(PluginCorpus, TheTablePinsEveryFileOfTheCorpusAndTakesTwelve) {
  NEED_CORPUS();
  const std::map<std::string, std::string> pinned = plugincorpus::Pinned(Table);
  std::set<std::string> names;
  size_t taken = 0;
  for (const auto& [name, want] : pinned) {
    names.insert(name);
    taken += want.compare(0, 8, "refused:") != 0;
  }
  const std::vector<std::string> files = corpus::AllFiles();
  EXPECT_EQ(names, std::set<std::string>(files.begin(), files.end())) << Table;
  EXPECT_EQ(pinned.size(), 33u) << Table;
  EXPECT_EQ(taken, 12u);
}

} // namespace
