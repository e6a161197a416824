// A small JSON writer for gemimg's --json output: one object a line
// (NDJSON), fields in the order they are added.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// text as a JSON string, quotes included: quotes, backslashes and control
// characters escaped, and each byte that is not part of valid UTF-8 as
// \udc80-\udcff (Python's "surrogateescape"), so any name stays valid JSON.
std::string JsonString(const std::string& text);

class JsonObject {
public:
  JsonObject& Add(const char* key, const std::string& value);
  JsonObject& Add(const char* key, const char* value) { return Add(key, std::string(value)); }
  JsonObject& Add(const char* key, int64_t value);
  JsonObject& Add(const char* key, uint32_t value) { return Add(key, static_cast<int64_t>(value)); }
  JsonObject& Add(const char* key, int32_t value) { return Add(key, static_cast<int64_t>(value)); }
  JsonObject& Add(const char* key, bool value);
  JsonObject& AddNull(const char* key); // a value that is not known
  // A number with the given digits after the point.
  JsonObject& AddFixed(const char* key, double value, int digits);
  JsonObject& Add(const char* key, const std::vector<std::string>& values);
  // The object on one line, without its line end.
  std::string Text() const { return "{" + body_ + "}"; }

private:
  void Key(const char* key);
  std::string body_;
};
