/*
 * Pins down the text:: helpers against fixed cases. These cover grapheme counting and prefixes
 * that cut only between clusters, by count or by byte budget. They also cover the whitespace,
 * newline and control classes and the trims built on them, NFC/NFD composition with caseless
 * comparison, UTF-8 validation and decoding with U+FFFD replacement, and splitting on a separator.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

namespace mrf {
namespace {

const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one cluster, 18 bytes
// Two regional indicators form one flag cluster, so kFlag + kFlag counts as 2.
const std::string kFlag = "\U0001F1E8\U0001F1F3";
// A letter plus a combining accent: three bytes, one cluster, and the NFD form of the precomposed
// letter.
const std::string kDecomposedE = "e\u0301";

TEST(TextGraphemes, CountsUserPerceivedCharacters) {
  const struct {
    std::string text;
    std::size_t count;
  } cases[] = {
      {"", 0},           {"abc", 3},      {"小红书", 3},         {kDecomposedE, 1}, {kFamily, 1},
      {kFlag + kFlag, 2}, {"\r\n", 1},     {"\u1100\u1161\u11A8", 1}, {"a\xff", 2},    {"\xe4\xb8", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(text::graphemeCount(c.text), c.count) << c.text;
}

TEST(TextGraphemes, PrefixesCutOnlyBetweenClusters) {
  EXPECT_EQ(text::graphemePrefix(kDecomposedE + "x", 1), kDecomposedE);
  EXPECT_EQ(text::graphemePrefix("ab" + kFamily + "c", 3), "ab" + kFamily);
  EXPECT_EQ(text::graphemePrefix("abc", 10), "abc");
  EXPECT_EQ(text::graphemePrefix("abc", 0), "");

  // Each of these CJK characters is 3 bytes: a 7-byte budget holds two clusters (6 bytes) but not
  // a third, and 9 holds all three.
  EXPECT_EQ(text::graphemePrefixBytes("小红书", 7), "小红");
  EXPECT_EQ(text::graphemePrefixBytes("小红书", 9), "小红书");
  // The 3-byte decomposed cluster does not fit in 2 bytes, so nothing is kept rather than the bare
  // letter.
  EXPECT_EQ(text::graphemePrefixBytes(kDecomposedE, 2), "");
  // "a" plus the 18-byte family is 19 bytes, so 18 keeps only "a" and 19 keeps the lot.
  EXPECT_EQ(text::graphemePrefixBytes("a" + kFamily, 18), "a");
  EXPECT_EQ(text::graphemePrefixBytes("a" + kFamily, 19), "a" + kFamily);
  // Whatever the input, the result is valid UTF-8.
  EXPECT_TRUE(text::isValidUtf8(text::graphemePrefix("a\xff\xe4\xb8", 3)));

  // 'a' and 中 take one UTF-16 unit each and the emoji takes a surrogate pair: 1 + 2 + 1 = 4.
  EXPECT_EQ(text::utf16Length("a\U0001F600中"), 4u);
}

TEST(TextClasses, FollowThePlatformSets) {
  const struct {
    char32_t c;
    bool whitespace, whitespaceOrNewline, newline, control;
  } cases[] = {
      {U' ', true, true, false, false},        {U'\t', true, true, false, true},
      {U'\n', false, true, true, true},        {U'\r', false, true, true, true},
      {U'\v', false, true, true, true},        {0x85, false, true, true, true},
      {0xA0, true, true, false, false},        {0x3000, true, true, false, false},
      {0x2028, false, true, true, false},      {0x2029, false, true, true, false},
      {0x200B, false, false, false, true},     {0xFEFF, false, false, false, true},
      {0x200D, false, false, false, true},     {U'a', false, false, false, false},
      {0x7F, false, false, false, true},       {0x4E2D, false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::isWhitespace(c.c), c.whitespace) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(text::isWhitespaceOrNewline(c.c), c.whitespaceOrNewline) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(text::isNewline(c.c), c.newline) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(text::isControl(c.c), c.control) << std::hex << static_cast<unsigned>(c.c);
  }
  EXPECT_TRUE(text::isAsciiControl(0x1F));
  EXPECT_TRUE(text::isAsciiControl(0x7F));
  // 0x85 is a control under isControl but lies outside ASCII, so isAsciiControl rejects it.
  EXPECT_FALSE(text::isAsciiControl(0x85));
}

TEST(TextTrim, RemovesOnlyItsClassFromBothEnds) {
  // Ideographic space, NBSP and U+2028 are trimmed at the ends, while the inner space stays.
  EXPECT_EQ(text::trimWhitespaceAndNewlines(" \t\u3000名 字\u00A0\n\r\u2028"), "名 字");
  EXPECT_EQ(text::trimWhitespaceAndNewlines(" \n\t "), "");
  // Zero-width space is not in either trim class, so the text is returned untouched.
  EXPECT_EQ(text::trimWhitespaceAndNewlines("\u200Bx\u200B"), "\u200Bx\u200B");
  EXPECT_EQ(text::trimWhitespace("\t a b \t"), "a b");
  // trimWhitespace stops at the newline on each end, so the spaces inside are kept too.
  EXPECT_EQ(text::trimWhitespace("\n a \n"), "\n a \n");
  EXPECT_EQ(text::trimWhitespace(""), "");

  EXPECT_TRUE(text::containsControl("a\u200Bb"));
  EXPECT_TRUE(text::containsControl("a\tb"));
  EXPECT_FALSE(text::containsControl("小红书 é"));
  EXPECT_TRUE(text::containsNewline("a\u2029"));
  EXPECT_FALSE(text::containsNewline("a\tb"));
}

TEST(TextNormalisation, ComposesDecomposesAndComparesCaselessly) {
  EXPECT_EQ(text::nfc(kDecomposedE), "\u00E9");
  EXPECT_EQ(text::nfd("\u00E9"), kDecomposedE);
  // NFC composes a leading and a vowel jamo into one precomposed syllable.
  EXPECT_EQ(text::nfc("\u1100\u1161"), "\uAC00");
  EXPECT_EQ(text::nfc("plain"), "plain");

  const struct {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"Straße", "STRASSE", true},
      {"\u00E9", "E\u0301", true},
      {"\u00C5", "\u212B", true},  // Å and the Ångström sign
      {"ΣΊΣΥΦΟΣ", "σίσυφος", true},
      {"账号A", "账号a", true},
      {"a", "b", false},
      {"a", "a ", false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(text::caselessEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;

  EXPECT_EQ(text::caseFold("Straße"), "strasse");
  // Only ASCII letters are lowered; Ä is left as is.
  EXPECT_EQ(text::asciiLower("ABC-Ä"), "abc-Ä");
}

TEST(TextUtf8, ValidatesAndReplacesIllFormedSequences) {
  const struct {
    std::string bytes;
    bool valid;
    std::u32string scalars;
  } cases[] = {
      {"a中\U0001F600", true, U"a中\U0001F600"},
      {"\xEF\xBF\xBD", true, U"\uFFFD"},
      {"\xC0\xAF", false, U"\uFFFD\uFFFD"},          // overlong
      {"\xED\xA0\x80", false, U"\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xF4\x90\x80\x80", false, U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"a\xE4\xB8", false, U"a\uFFFD"},              // truncated: one replacement
      {"\xE4\xB8x", false, U"\uFFFDx"},
      {"\x80", false, U"\uFFFD"},
      {std::string("a\0b", 3), true, std::u32string(U"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::isValidUtf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(text::toUtf32(c.bytes), c.scalars) << c.bytes;
  }
  EXPECT_EQ(text::fromUtf32(U"a中\U0001F600"), "a中\U0001F600");
  // A surrogate and a value past U+10FFFF each become U+FFFD on encoding.
  EXPECT_EQ(text::fromUtf32(std::u32string{0xD800, 0x110000}), "\uFFFD\uFFFD");
}

}  // namespace
}  // namespace mrf

namespace mrf {
namespace {

// Splitting on n separators yields n + 1 pieces, so empty input gives one empty piece and a
// trailing separator adds an empty last piece.
TEST(TextSplit, KeepsEmptyPieces) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(text::split("", '&'), V{""});
  EXPECT_EQ(text::split("a", '&'), V{"a"});
  EXPECT_EQ(text::split("a&&b&", '&'), (V{"a", "", "b", ""}));
  EXPECT_EQ(text::split("&", '&'), (V{"", ""}));
}

}  // namespace
}  // namespace mrf
