// The display text routines on arbitrary inputs, each against a reference
// written from the rules: ShortenPath on any path and maximum, in a heap
// buffer of exactly the room it promises to need (length + 4 + terminator);
// FormatGroupedNumber on any value and separator setting, in a buffer of
// exactly GroupedNumberTextSize.
//
// Input: a mode byte, then for a path the maximum (4 bytes) and the path
// (NULs dropped, at most 400 characters); for a number the value (8 bytes)
// and the separator setting (a length byte: 0-3 characters, or none).
#include "fuzz_support.h"

#include "dialogs/display_text.h"

#include <cinttypes>
#include <cstring>
#include <memory>
#include <string>

namespace {

std::string ReferenceShorten(const std::string& path, int32_t maximum) {
  int64_t m = maximum > ShortenPathLimit ? ShortenPathLimit : maximum;
  if (static_cast<int64_t>(path.size()) <= m) return path;
  size_t slash = path.rfind('\\');
  if (slash == std::string::npos || slash < 2) return path; // no three-character prefix
  std::string prefix = path.substr(0, 3);
  std::string rest = path.substr(3, slash + 1 - 3);
  std::string name = path.substr(slash + 1);
  int64_t length = static_cast<int64_t>(path.size()) + 4;
  while (length > m && !rest.empty()) {
    size_t cut = rest.find('\\');
    size_t removed = cut == std::string::npos ? rest.size() : cut + 1;
    rest.erase(0, removed);
    length -= static_cast<int64_t>(removed);
  }
  return prefix + "...\\" + rest + name;
}

std::string ReferenceGrouped(int64_t value, const std::string& separator) {
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

void CheckPath(fuzz::Input& in) {
  auto maximum = static_cast<int32_t>(in.U32());
  std::string path;
  while (in.Left() && path.size() < 400) {
    char c = static_cast<char>(in.U8());
    if (c) path += c;
  }
  size_t room = path.size() + 4 + 1;
  std::unique_ptr<char[]> buffer(new char[room]);
  std::memcpy(buffer.get(), path.c_str(), path.size() + 1);
  int32_t result = ShortenPath(buffer.get(), maximum);
  FUZZ_CHECK(result == 1, "result %d", result);
  FUZZ_CHECK(std::memchr(buffer.get(), 0, room) != nullptr, "no terminator within the room");
  std::string want = ReferenceShorten(path, maximum);
  FUZZ_CHECK(want == buffer.get(), "\"%s\" (maximum %d) gave \"%s\", want \"%s\"", path.c_str(),
             maximum, buffer.get(), want.c_str());
}

void CheckNumber(fuzz::Input& in) {
  uint64_t raw = in.U32() | (static_cast<uint64_t>(in.U32()) << 32);
  auto value = static_cast<int64_t>(raw);
  uint8_t setting = in.U8();
  std::string separator = ",";
  if (setting < 4) {
    std::string text;
    for (uint8_t i = 0; i < setting; ++i) {
      char c = static_cast<char>(in.U8());
      text += c ? c : '.';
    }
    standin::SetProfileString("intl", "sThousand", text.c_str());
    separator = text.substr(0, 1);
  } else {
    standin::RemoveProfileString("intl", "sThousand");
  }
  std::unique_ptr<char[]> buffer(new char[GroupedNumberTextSize]);
  FormatGroupedNumber(value, buffer.get());
  FUZZ_CHECK(std::memchr(buffer.get(), 0, GroupedNumberTextSize) != nullptr, "no terminator");
  std::string want = ReferenceGrouped(value, separator);
  FUZZ_CHECK(want == buffer.get(), "%" PRId64 " gave \"%s\", want \"%s\"", value, buffer.get(),
             want.c_str());
  standin::RemoveProfileString("intl", "sThousand");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Begin();
  fuzz::Accounting accounting;
  fuzz::Input in{data, size};
  if (in.U8() & 1) {
    CheckNumber(in);
  } else {
    CheckPath(in);
  }
  accounting.Check();
  return 0;
}
