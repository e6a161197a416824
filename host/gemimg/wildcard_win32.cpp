// gemimg.exe's own wildcard expansion (see wildcards.h). The C runtime can
// expand wildcards too, but it expands quoted arguments alike, so the command
// line is split here with the runtime's rules, remembering what was quoted.
#include "gemimg/wildcards.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Argument {
  std::string text;
  bool quoted = false;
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
    for (++p; *p && *p != '"'; ++p) {}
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
        arg.quoted = true;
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

std::vector<std::string> Matches(const std::string& pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  const size_t slash = pattern.find_last_of("/\\:");
  const std::string folder = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(folder + name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace

void ExpandWildcards(int* argc, char*** argv) {
  static std::vector<std::string> strings;
  static std::vector<char*> pointers;
  strings.assign(1, *argc > 0 ? (*argv)[0] : "gemimg");
  for (const Argument& arg : Split(GetCommandLineA())) {
    std::vector<std::string> names;
    if (!arg.quoted && arg.text.find_first_of("*?") != std::string::npos) names = Matches(arg.text);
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
