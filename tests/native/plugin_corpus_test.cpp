// The plug-in on every real file of the corpus, natively: each file's probe
// report or read, as pinned in tests/plugin_corpus.txt (the same table the
// Windows build must match under Wine). The plug-in reads the standard
// files and refuses the rest with the probe's reports; gemimg's own reader
// takes those, and nothing of the plug-in changes.
#include "../plugin_corpus.h"
#include "plugin/exports.h"
#include "support/plugin_test.h"

#include <set>

namespace {

const std::string Corpus = GEMIMG_CORPUS_DIR;
const std::string Table = GEMIMG_SOURCE_DIR "/tests/plugin_corpus.txt";

class PluginCorpus : public PluginTest {};

TEST_F(PluginCorpus, EveryFileGivesItsPinnedReportOrLines) {
  const std::map<std::string, std::string> pinned = plugincorpus::Pinned(Table);
  ASSERT_EQ(pinned.size(), 33u) << Table;
  size_t taken = 0;
  for (const auto& [name, want] : pinned) {
    const HFILE file = OpenForRead(Corpus + "/" + name);
    if (file < 0) GTEST_SKIP() << "no corpus at " << Corpus;
    const std::string got = plugincorpus::Summary(vxImgGetFileData, vxImgFileRead, file);
    CloseFile(file);
    EXPECT_EQ(got, want) << name;
    taken += got.compare(0, 8, "refused:") != 0;
  }
  EXPECT_EQ(taken, 12u);
}

} // namespace
