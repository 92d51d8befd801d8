/*
 * Checks the text rules and the command-line splitter directly in C++, without a Lua state. Most
 * tests pair an input with its exact result, and the failure output names the input where a table
 * of cases is used.
 */
#include "script/libzyq/text_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/libzyq/process.h"

namespace {

using zyq::LogicalLess;

TEST(LogicalOrder, DigitRunsCompareAsNumbersAndLettersIgnoreCase) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  // Pairs that are false in both directions, such as File and file, count as equal. In img99 and
  // img100 the runs compare as 99 < 100, although '9' sorts after '1' as a character.
  const Case cases[] = {
      {"file2", "file10", true},
      {"file10", "file2", false},
      {"File", "file", false},
      {"file", "File", false},
      {"a", "B", true},
      {"B", "a", false},
      {"file", "file1", true},
      {"file1", "file", false},
      {"x007", "x8", true},
      {"x10y", "x10z", true},
      {"", "a", true},
      {"a", "", false},
      {"", "", false},
      {"2", "a", true},
      {"\xD0\x91", "\xD0\xB1", false},  // Cyrillic capital and small be fold together
      {"\xD0\xB0", "\xD0\x91", true},   // small a before capital be
      {"img99.png", "img100.png", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogicalLess(c.a, c.b), c.less) << '"' << c.a << "\" < \"" << c.b << '"';
  }
}

TEST(CaseMapping, ChangesOnlyAsciiLettersInTheCLocale) {
  EXPECT_EQ(zyq::UpperUtf8("abc xyz 09"), "ABC XYZ 09");
  EXPECT_EQ(zyq::LowerUtf8("ABC \xD0\x91"), "abc \xD0\x91");
  EXPECT_EQ(zyq::UpperUtf8("\xE4\xB8\xAD"), "\xE4\xB8\xAD");  // CJK unchanged
}

TEST(Utf8Text, InvalidSequencesBecomeTheReplacementCharacter) {
  // The literal is split because "\xFFb" would be read as one longer hex escape.
  EXPECT_EQ(zyq::DecodeUtf8("a\xFF"
                            "b"),
            (std::u32string{U'a', 0xFFFD, U'b'}));
  EXPECT_EQ(zyq::DecodeUtf8("\xC3"), (std::u32string{0xFFFD}));
  // The three bytes give one replacement character, not three.
  EXPECT_EQ(zyq::DecodeUtf8("\xE0\x80\x80"), (std::u32string{0xFFFD}));  // overlong
  // Holds sequences of one, two, three and four bytes.
  const std::string mixed = "a\xD0\x96\xE4\xB8\xAD\xF0\x9F\x8E\xB9";
  EXPECT_EQ(zyq::EncodeUtf8(zyq::DecodeUtf8(mixed)), mixed);
}

TEST(CommandLine, SplitsByTheWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> arguments;
  };
  // Two backslashes before a quote give one backslash and the quote still opens an argument; a
  // single one makes the quote literal. Inside quotes, a doubled quote gives one quote character.
  // The semicolon is ordinary text.
  const Case cases[] = {
      {"", {}},
      {"  prog  a   b ", {"prog", "a", "b"}},
      {"prog \"two words\" x", {"prog", "two words", "x"}},
      {"prog a\"b c\"d", {"prog", "ab cd"}},
      {"prog \\\"x", {"prog", "\"x"}},
      {"prog \\\\\"a b\"", {"prog", "\\a b"}},
      {"prog C:\\dir\\file", {"prog", "C:\\dir\\file"}},
      {"prog \"say \"\"hi\"\"\"", {"prog", "say \"hi\""}},
      {"echo a; rm -rf x", {"echo", "a;", "rm", "-rf", "x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zyq::SplitCommandLine(c.line), c.arguments) << c.line;
  }
}

}  // namespace
