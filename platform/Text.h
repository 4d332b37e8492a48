#pragma once
// Text helpers with user-perceived character semantics (extended grapheme clusters).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mrf::text {

bool isValidUtf8(std::string_view s);

// Number of extended grapheme clusters (what a user sees as characters).
std::size_t graphemeCount(std::string_view utf8);
// The first `count` grapheme clusters of the text.
std::string graphemePrefix(std::string_view utf8, std::size_t count);
// Largest prefix in whole grapheme clusters whose UTF-8 size is at most `maxBytes`.
std::string graphemePrefixBytes(std::string_view utf8, std::size_t maxBytes);
// Number of UTF-16 code units (NSString length).
std::size_t utf16Length(std::string_view utf8);

// Character classes as the platform defines them.
bool isWhitespace(char32_t c);            // Unicode White_Space minus newlines (Zs and tab)
bool isWhitespaceOrNewline(char32_t c);   // Unicode White_Space (Z* plus U+0009..U+000D, U+0085)
bool isNewline(char32_t c);               // U+000A..U+000D, U+0085, U+2028, U+2029
bool isControl(char32_t c);               // general categories Cc and Cf
bool isAsciiControl(char32_t c);          // U+0000..U+001F and U+007F

std::string trimWhitespace(std::string_view s);            // whitespaces
std::string trimWhitespaceAndNewlines(std::string_view s);  // whitespacesAndNewlines
bool containsControl(std::string_view s);                   // any Cc or Cf scalar
bool containsNewline(std::string_view s);

// Splits at every `separator`: "a..b" gives "a", "", "b"; "" gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char separator);

// Unicode normalisation.
std::string nfc(std::string_view s);
std::string nfd(std::string_view s);

// Caseless comparison that treats composed and decomposed forms as equal
// (full case folding after canonical decomposition).
bool caselessEqual(std::string_view a, std::string_view b);
std::string caseFold(std::string_view s);
std::string asciiLower(std::string_view s);

// Decodes UTF-8 into scalars; invalid sequences become U+FFFD.
std::u32string toUtf32(std::string_view s);
std::string fromUtf32(std::u32string_view s);
void appendUtf8(std::string& out, char32_t c);

}  // namespace mrf::text
