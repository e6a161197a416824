// ShortenPath and FormatGroupedNumber.
#include "dialogs/display_text.h"
#include "support/plugin_test.h"

#include <string>

namespace {

class DisplayTextTest : public PluginTest {};

struct PathCase {
  const char* path;
  int32_t maximum;
  const char* expected;
};

TEST_F(DisplayTextTest, ShortenPath) {
  const PathCase cases[] = {
      {"c:\\images\\test.img", 30, "c:\\images\\test.img"},
      {"c:\\photo\\samples\\gem\\sample.img", 30, "c:\\...\\samples\\gem\\sample.img"},
      {"c:\\program files\\images\\gem\\pictures\\sample.img", 30,
       "c:\\...\\gem\\pictures\\sample.img"},
      {"c:\\a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l\\m\\n\\sample.img", 30,
       "c:\\...\\i\\j\\k\\l\\m\\n\\sample.img"},
      {"\\\\server\\share\\images\\gem\\pictures\\sample.img", 30,
       "\\\\s...\\gem\\pictures\\sample.img"},
      // Every directory gone and still too long: four longer than asked.
      {"c:\\images\\gem\\abcdefghijklmnopqrstuvw.img", 30, "c:\\...\\abcdefghijklmnopqrstuvw.img"},
      // The ellipsis goes in even when no directory can be removed.
      {"c:\\abcdefghijklmnopqrstuvwxyz0123.img", 30, "c:\\...\\abcdefghijklmnopqrstuvwxyz0123.img"},
      // Exactly the maximum is left alone; one more is shortened.
      {"c:\\dir\\abcdefghijklmnopqrs.img", 30, "c:\\dir\\abcdefghijklmnopqrs.img"},
      {"c:\\dir\\abcdefghijklmnopqrst.img", 30, "c:\\...\\abcdefghijklmnopqrst.img"},
      // A lone backslash at the front of the rest is removed by itself.
      {"c:\\\\abc\\defghijklmnopqrstuvwxyz.img", 30, "c:\\...\\defghijklmnopqrstuvwxyz.img"},
      // No three-character prefix before the last backslash: unchanged.
      {"abcdefghijklmnopqrstuvwxyz0123456789.img", 30, "abcdefghijklmnopqrstuvwxyz0123456789.img"},
      {"\\abcdefghijklmnopqrstuvwxyz0123456789.img", 30,
       "\\abcdefghijklmnopqrstuvwxyz0123456789.img"},
      {"c\\abcdefghijklmnopqrstuvwxyz0123456789.img", 30,
       "c\\abcdefghijklmnopqrstuvwxyz0123456789.img"},
      {"", 0, ""},
  };
  for (const PathCase& c : cases) {
    char text[400];
    lstrcpyA(text, c.path);
    EXPECT_EQ(ShortenPath(text, c.maximum), 1);
    EXPECT_STREQ(text, c.expected) << c.path;
  }
}

TEST_F(DisplayTextTest, ShortenPathTakesAMaximumAbove260As260) {
  // Directories of two letters and a short file name: 300 characters.
  std::string path = "c:\\";
  while (path.size() < 290) path += "ab\\";
  path += std::string(300 - path.size() - 4, 'f') + ".img";
  ASSERT_EQ(path.size(), 300u);
  char text[400];
  lstrcpyA(text, path.c_str());
  ShortenPath(text, 1000);
  std::string shortened = text;
  EXPECT_LE(shortened.size(), 260u);
  EXPECT_GT(shortened.size(), 257u); // removal stops as soon as the text fits
  EXPECT_EQ(shortened.substr(0, 7), "c:\\...\\");
  EXPECT_EQ(shortened.substr(shortened.size() - 10), path.substr(path.size() - 10));
}

struct NumberCase {
  int64_t value;
  const char* expected;
};

void ExpectNumbers(const char* separator, std::initializer_list<NumberCase> cases) {
  if (separator) {
    standin::SetProfileString("intl", "sThousand", separator);
  } else {
    standin::RemoveProfileString("intl", "sThousand");
  }
  for (const NumberCase& c : cases) {
    char text[GroupedNumberTextSize];
    FormatGroupedNumber(c.value, text);
    EXPECT_STREQ(text, c.expected)
        << c.value << " with separator " << (separator ? separator : "(unset)");
  }
}

TEST_F(DisplayTextTest, FormatGroupedNumber) {
  ExpectNumbers(nullptr, {{0, "0"},
                          {7, "7"},
                          {999, "999"},
                          {1000, "1,000"},
                          {1005, "1,005"},
                          {1050, "1,050"},
                          {12345, "12,345"},
                          {101376, "101,376"},
                          {1000000, "1,000,000"},
                          {2147483647, "2,147,483,647"},
                          // Beyond 32 bits and negative numbers: ours.
                          {4294967296, "4,294,967,296"},
                          {INT64_MAX, "9,223,372,036,854,775,807"},
                          {-1, "-1"},
                          {-1000, "-1,000"},
                          {INT64_MIN, "-9,223,372,036,854,775,808"}});
  ExpectNumbers(",", {{1000000, "1,000,000"}});
  ExpectNumbers(".", {{1000000, "1.000.000"}, {999, "999"}, {1001, "1.001"}});
  ExpectNumbers("", {{1000000, "1000000"}, {1050, "1050"}});
  ExpectNumbers("'x", {{1000000, "1'000'000"}});
}

} // namespace
