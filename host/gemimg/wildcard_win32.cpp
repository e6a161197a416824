// gemimg.exe's own wildcard expansion (see wildcards.h). The command line is
// split here with the C runtime's rules; quotes only keep spaces together,
// since * and ? cannot be part of a Windows file name.
#include "gemimg/wildcards.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Argument {
  std::string text;
};

// The C runtime's rules: white space separates arguments; 2n backslashes
// before a quote are n backslashes and the quote opens or closes a quoted
// part, 2n + 1 are n backslashes and a literal quote; "" inside a quoted part
// is a literal quote; other backslashes are themselves.
std::vector<Argument> Split(const char* line) {
  std::vector<Argument> out;
  const char* p = line;
  // The program name: up to white space, or between quotes, no escapes.
  if (*p == '"') {
    for (++p; *p && *p != '"'; ++p) {
    }
    if (*p) ++p;
  } else {
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    Argument arg;
    bool inQuotes = false;
    while (*p && (inQuotes || (*p != ' ' && *p != '\t'))) {
      if (*p == '\\') {
        size_t n = 0;
        while (*p == '\\') {
          ++n;
          ++p;
        }
        if (*p == '"') {
          arg.text.append(n / 2, '\\');
          if (n % 2) {
            arg.text += '"';
            ++p;
          }
        } else {
          arg.text.append(n, '\\');
        }
        continue;
      }
      if (*p == '"') {
        if (inQuotes && p[1] == '"') {
          arg.text += '"';
          p += 2;
          continue;
        }
        inQuotes = !inQuotes;
        ++p;
        continue;
      }
      arg.text += *p++;
    }
    out.push_back(arg);
  }
  return out;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether name matches pattern (* any run, ? one character), ignoring case
// as Windows names do. FindFirstFile also matches the short 8.3 names
// ("*.img" finds "a.imgx" through "A~1.IMG"); only the name shown counts.
bool NameMatches(const char* pattern, const char* name) {
  // Greedy, going back only to the last *: time in the product of the lengths.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern && (*pattern == '?' || Lower(*pattern) == Lower(*name))) {
      ++pattern;
      ++name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return !*pattern;
}

std::vector<std::string> Matches(const std::string& pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  const size_t slash = pattern.find_last_of("/\\:");
  const std::string folder =
      slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
  const std::string last = pattern.substr(folder.size());
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != ".." && NameMatches(last.c_str(), name.c_str()))
      names.push_back(folder + name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace

bool IsPattern(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

void ExpandWildcards(int* argc, char*** argv) {
  static std::vector<std::string> strings;
  static std::vector<char*> pointers;
  strings.assign(1, *argc > 0 ? (*argv)[0] : "gemimg");
  for (const Argument& arg : Split(GetCommandLineA())) {
    std::vector<std::string> names;
    if (IsPattern(arg.text)) names = Matches(arg.text);
    if (names.empty()) {
      strings.push_back(arg.text);
    } else {
      strings.insert(strings.end(), names.begin(), names.end());
    }
  }
  pointers.clear();
  for (std::string& s : strings) pointers.push_back(&s[0]);
  pointers.push_back(nullptr);
  *argc = static_cast<int>(strings.size());
  *argv = pointers.data();
}
