// The real VX32TIMG.fio on every real file of the corpus, under Wine: each
// file's probe report or read must be the one pinned in
// tests/plugin_corpus.txt, which the native plug-in matches too. The
// table is found through SOURCE_DIR, the corpus through CORPUS_DIR (both
// set by ctest).
#include "../plugin_corpus.h"
#include "wine_check.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

// A path of the Linux side as Wine's Z: drive shows it.
std::string WindowsPath(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

} // namespace

int main() {
  const char* source = std::getenv("SOURCE_DIR");
  if (!source) {
    std::printf("plugin_corpus_test: SOURCE_DIR is not set: skipped\n");
    return 0;
  }
  const std::string root = source;
  const char* corpusDir = std::getenv("CORPUS_DIR");
  const std::string corpus = corpusDir ? corpusDir : root + "/../shared/corpus/real";
  HMODULE plugin = LoadLibraryA("VX32TIMG.fio");
  CHECK(plugin != nullptr);
  if (!plugin) return winecheck::Summary("plugin_corpus_test");
  auto getFileData = reinterpret_cast<plugincorpus::GetFileDataProc>(
      reinterpret_cast<void*>(GetProcAddress(plugin, MAKEINTRESOURCEA(12))));
  auto fileRead = reinterpret_cast<plugincorpus::FileReadProc>(
      reinterpret_cast<void*>(GetProcAddress(plugin, MAKEINTRESOURCEA(16))));
  CHECK(getFileData != nullptr && fileRead != nullptr);

  const auto pinned = plugincorpus::Pinned(WindowsPath(root + "/tests/plugin_corpus.txt"));
  CHECK_EQ(pinned.size(), static_cast<size_t>(33));
  for (const auto& entry : pinned) {
    const std::string path = WindowsPath(corpus + "/" + entry.first);
    HFILE file = _lopen(path.c_str(), OF_READ);
    if (file == HFILE_ERROR) {
      std::printf("plugin_corpus_test: no corpus file %s: skipped\n", path.c_str());
      continue;
    }
    const std::string got = plugincorpus::Summary(getFileData, fileRead, file);
    _lclose(file);
    winecheck::Record(got == entry.second, __FILE__, __LINE__,
                      entry.first + ": " + got + " (pinned: " + entry.second + ")");
  }
  FreeLibrary(plugin);
  return winecheck::Summary("plugin_corpus_test");
}
