// The table of failure rows (support/failure_rows.h) against the plug-in's
// sources: every site the sources define is a row of the table and every row
// a site there, so that no row outlives its site; each row once; each owner
// a test program of ours. That each row is reached is checked in its owner.
#include "support/failure_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

namespace {

namespace fs = std::filesystem;
using Site = std::tuple<int32_t, int32_t, int32_t, int32_t>;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> Sources() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(GEMIMG_SOURCE_DIR) / "src")) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".cpp" || ext == ".h") files.push_back(entry.path());
  }
  files.push_back(fs::path(GEMIMG_SOURCE_DIR) / "res" / "resource_ids.h");
  return files;
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The word at `at`, and `at` moved past it and the blanks after it.
std::string Word(const std::string& text, size_t& at) {
  const size_t start = at;
  while (at < text.size() && IsNameChar(text[at])) ++at;
  const std::string word = text.substr(start, at - start);
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  return word;
}

// The named numbers of a text: `constexpr int32_t Name = N;` and
// `#define Name N`.
void NamedNumbers(const std::string& text, std::map<std::string, int32_t>* values) {
  for (const std::string lead : {"constexpr int32_t ", "#define "}) {
    for (size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at)) {
      at += lead.size();
      const std::string name = Word(text, at);
      if (at < text.size() && text[at] == '=') {
        ++at;
        while (at < text.size() && text[at] == ' ') ++at;
      }
      const std::string number = Word(text, at);
      if (!name.empty() && !number.empty() &&
          std::all_of(number.begin(), number.end(), [](char c) { return std::isdigit(c); })) {
        (*values)[name] = std::stoi(number);
      }
    }
  }
}

// Every ErrorSite the sources define, its four numbers resolved through the
// named constants (module codes, routine numbers, message ids) they use.
std::map<Site, std::string> SourceSites() {
  std::map<std::string, int32_t> values;
  std::vector<std::pair<std::string, std::string>> definitions; // name, what the braces hold
  for (const fs::path& file : Sources()) {
    const std::string text = ReadText(file);
    NamedNumbers(text, &values);
    const std::string lead = "ErrorSite ";
    for (size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at)) {
      at += lead.size();
      const std::string name = Word(text, at);
      if (name.empty() || at >= text.size() || text[at] != '{') continue; // a use, not a site
      const size_t close = text.find('}', at);
      definitions.push_back({name, text.substr(at + 1, close - at - 1)});
      at = close;
    }
  }
  std::map<Site, std::string> sites;
  for (const auto& [name, numbers] : definitions) {
    std::vector<int32_t> n;
    std::stringstream list(numbers);
    for (std::string token; std::getline(list, token, ',');) {
      token.erase(
          std::remove_if(token.begin(), token.end(),
                         [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
          token.end());
      if (token.empty()) continue;
      if (std::isdigit(static_cast<unsigned char>(token[0]))) {
        n.push_back(std::stoi(token));
      } else if (values.count(token)) {
        n.push_back(values[token]);
      } else {
        ADD_FAILURE() << name << ": " << token << " has no value in the sources";
        n.push_back(-1);
      }
    }
    if (n.size() != 4) {
      ADD_FAILURE() << name << " is not four numbers: {" << numbers << "}";
      continue;
    }
    sites[{n[0], n[1], n[2], n[3]}] = name;
  }
  return sites;
}

Site SiteOf(const FailureRow& row) {
  return {row.moduleCode, row.routineNumber, row.siteNumber, row.messageId};
}

std::string Describe(const Site& s) {
  return "(" + std::to_string(std::get<0>(s)) + ", " + std::to_string(std::get<1>(s)) + ", " +
         std::to_string(std::get<2>(s)) + ", " + std::to_string(std::get<3>(s)) + ")";
}

TEST(FailureRows, TheTableHoldsEverySiteOfTheSourcesAndNoOther) {
  const std::map<Site, std::string> sites = SourceSites();
  ASSERT_GT(sites.size(), 40u) << "the sources' sites were not found";
  std::set<Site> table;
  for (const FailureRow* row : rows::All) {
    EXPECT_TRUE(table.insert(SiteOf(*row)).second) << *row << " is in the table twice";
    EXPECT_TRUE(sites.count(SiteOf(*row)))
        << *row << " is in the table, but no site of the sources reports it";
  }
  for (const auto& [site, name] : sites) {
    EXPECT_TRUE(table.count(site)) << name << " " << Describe(site) << " is no row of the table";
  }
}

TEST(FailureRows, EachRowHasAnOwnerAndAText) {
  for (const FailureRow* row : rows::All) {
    const fs::path owner =
        fs::path(GEMIMG_SOURCE_DIR) / "tests" / "native" / (std::string(row->owner) + ".cpp");
    EXPECT_TRUE(fs::exists(owner)) << *row << ": no test program " << row->owner;
    EXPECT_FALSE(MessageText(row->messageId).empty()) << *row << ": no message text";
  }
}

} // namespace
