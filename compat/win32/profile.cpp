// The user profile. Values that a host or test set win; section "intl"
// otherwise answers from the process locale, as a Linux user expects.
#include "internal.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <map>
#include <string>
#include <strings.h>

namespace {
struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};
std::map<std::string, std::map<std::string, std::string, NoCase>, NoCase>& Profile() {
  static std::map<std::string, std::map<std::string, std::string, NoCase>, NoCase> profile;
  return profile;
}
bool g_useLocale = true;

const std::string* Lookup(LPCSTR section, LPCSTR key) {
  if (!section || !key) return nullptr;
  auto s = Profile().find(section);
  if (s == Profile().end()) return nullptr;
  auto k = s->second.find(key);
  return k == s->second.end() ? nullptr : &k->second;
}

// What the locale says for the two "intl" keys the plug-in reads.
bool FromLocale(LPCSTR section, LPCSTR key, std::string* value) {
  if (!g_useLocale || !section || !key || strcasecmp(section, "intl") != 0) return false;
  if (strcasecmp(key, "iMeasure") == 0) {
#ifdef _NL_MEASUREMENT_MEASUREMENT
    // glibc: 1 = metric, 2 = US customary. iMeasure: 0 = metric, 1 = US.
    const char* m = nl_langinfo(_NL_MEASUREMENT_MEASUREMENT);
    if (m && m[0] == 1) {
      *value = "0";
      return true;
    }
#endif
    *value = "1";
    return true;
  }
  if (strcasecmp(key, "sThousand") == 0) {
    const char* sep = nl_langinfo(THOUSEP);
    if (!sep || !*sep) return false; // the C locale has none: the default applies
    // Texts here are 8-bit: a UTF-8 no-break space (U+00A0, U+202F) becomes
    // a plain space; any other character beyond ASCII leaves the default.
    if (std::strcmp(sep, "\xC2\xA0") == 0 || std::strcmp(sep, "\xE2\x80\xAF") == 0) {
      *value = " ";
      return true;
    }
    if (static_cast<unsigned char>(sep[0]) >= 0x80) return false;
    *value = sep;
    return true;
  }
  return false;
}
} // namespace

UINT WINAPI GetProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue) {
  std::string local;
  const std::string* value = Lookup(section, key);
  if (!value && FromLocale(section, key, &local)) value = &local;
  if (!value) return static_cast<UINT>(defaultValue);
  return static_cast<UINT>(std::strtol(value->c_str(), nullptr, 10));
}

DWORD WINAPI GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out,
                               DWORD outSize) {
  if (!out || outSize == 0) return 0;
  std::string local;
  const std::string* value = Lookup(section, key);
  if (!value && FromLocale(section, key, &local)) value = &local;
  std::string text = value ? *value : (defaultValue ? defaultValue : "");
  size_t n = text.size() < outSize - 1 ? text.size() : outSize - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<DWORD>(n);
}

namespace standin {
void SetProfileString(const char* section, const char* key, const char* value) {
  Profile()[section][key] = value;
}
void RemoveProfileString(const char* section, const char* key) {
  auto s = Profile().find(section);
  if (s != Profile().end()) s->second.erase(key);
}
void ClearProfile() { Profile().clear(); }
void UseLocaleForProfile(bool use) { g_useLocale = use; }
} // namespace standin
