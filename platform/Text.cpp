/*
 * Decodes UTF-8 scalar by scalar with U+FFFD substitution, and builds validation, trimming,
 * scanning, length counting and UTF-32 conversion on that decoder. Grapheme counts and prefixes
 * first repair the text and then walk a per-thread ICU character break iterator over it, so their
 * offsets refer to the repaired copy. Normalisation and case folding go through ICU UnicodeString.
 */
#include "platform/Text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace mrf::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar at `i`. Ill-formed input yields U+FFFD and consumes the
// maximal subpart of the sequence (the Unicode-recommended substitution).
char32_t decodeAt(std::string_view s, std::size_t& i, bool* wellFormed = nullptr) {
  // Cleared first, so every early replacement reports ill-formed input; only the two success paths
  // set it true.
  if (wellFormed) *wellFormed = false;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    if (wellFormed) *wellFormed = true;
    return b0;
  }
  int need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  // C0 and C1 would start overlong forms and F5 to FF exceed U+10FFFF, so they fall to the final
  // branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F;
    // Raising the lower bound of the second byte after E0 (and after F0 below) refuses overlong
    // forms.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // A byte that cannot start any sequence consumes exactly one byte.
    ++i;
    return kReplacement;
  }
  std::size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    // A sequence cut off by the end of input consumes everything left and yields a single
    // replacement.
    if (j >= s.size()) {
      i = j;
      return kReplacement;
    }
    const auto b = static_cast<unsigned char>(s[j]);
    const unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
    if (b < l || b > h) {
      i = j;  // the offending byte starts the next sequence
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i = j;
  if (wellFormed) *wellFormed = true;
  return cp;
}

// Valid text is copied unchanged; otherwise each ill-formed subpart becomes U+FFFD, so grapheme
// offsets refer to this copy and not to the caller's bytes.
std::string repaired(std::string_view s) {
  if (isValidUtf8(s)) return std::string(s);
  return fromUtf32(toUtf32(s));
}

// Character break iterator of the root locale, one per thread (creating one is costly).
icu::BreakIterator& graphemeIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !made) throw std::runtime_error("ICU character break iterator unavailable");
    return made;
  }();
  return *it;
}

// Calls `visit(byteOffset)` for each grapheme boundary after the start of valid
// UTF-8 text, in order, until it returns false.
template <typename Visit>
void forEachBoundary(std::string_view valid, Visit visit) {
  // Empty text has no boundary after the start, so visit is never called.
  if (valid.empty()) return;
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, valid.data(), static_cast<int64_t>(valid.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU cannot open text");
  icu::BreakIterator& it = graphemeIterator();
  it.setText(ut, status);
  if (U_FAILURE(status)) {
    utext_close(ut);
    throw std::runtime_error("ICU cannot iterate text");
  }
  // Positions at the start so that next() reports only boundaries after it; the last one it
  // reports is the text's byte length.
  it.first();
  // UTF-8 UText indices are byte offsets.
  for (int32_t b = it.next(); b != icu::BreakIterator::DONE; b = it.next()) {
    if (!visit(static_cast<std::size_t>(b))) break;
  }
  // Detach the shared iterator from the text before the text goes away.
  it.setText(icu::UnicodeString());
  utext_close(ut);
}

const icu::Normalizer2& normalizer(bool composed) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = composed ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || !n) throw std::runtime_error("ICU normaliser unavailable");
  return *n;
}

icu::UnicodeString toUnicode(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUtf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

icu::UnicodeString normalized(const icu::UnicodeString& u, bool composed) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = normalizer(composed).normalize(u, status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU normalisation failed");
  return out;
}

template <typename Pred>
std::string trimmed(std::string_view s, Pred pred) {
  // begin stays at s.size() until the first scalar not matching pred; end is the byte after the
  // last such scalar.
  std::size_t i = 0, begin = s.size(), end = 0;
  while (i < s.size()) {
    const std::size_t at = i;
    const char32_t c = decodeAt(s, i);
    if (!pred(c)) {
      if (begin == s.size()) begin = at;
      end = i;
    }
  }
  // For " \tab " with isWhitespace, begin is 2 and end is 4, giving "ab". Text made only of
  // matching scalars returns empty.
  if (begin >= end) return {};
  return std::string(s.substr(begin, end - begin));
}

template <typename Pred>
bool containsScalar(std::string_view s, Pred pred) {
  std::size_t i = 0;
  while (i < s.size())
    if (pred(decodeAt(s, i))) return true;
  return false;
}

}  // namespace

bool isValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    bool ok = false;
    decodeAt(s, i, &ok);
    if (!ok) return false;
  }
  return true;
}

std::size_t graphemeCount(std::string_view utf8) {
  const std::string valid = repaired(utf8);
  std::size_t n = 0;
  forEachBoundary(valid, [&](std::size_t) {
    ++n;
    return true;
  });
  return n;
}

std::string graphemePrefix(std::string_view utf8, std::size_t count) {
  std::string valid = repaired(utf8);
  if (count == 0) return {};
  // A count beyond the number of graphemes leaves cut at the end, which returns the whole repaired
  // text.
  std::size_t n = 0, cut = valid.size();
  forEachBoundary(valid, [&](std::size_t b) {
    // For e, U+0301, x (bytes 65 CC 81 78) the boundaries are 3 and 4; a count of 1 stops at 3 and
    // keeps the accented e whole.
    if (++n == count) {
      cut = b;
      return false;
    }
    return true;
  });
  valid.resize(cut);
  return valid;
}

std::string graphemePrefixBytes(std::string_view utf8, std::size_t maxBytes) {
  std::string valid = repaired(utf8);
  if (valid.size() <= maxBytes) return valid;
  std::size_t cut = 0;
  forEachBoundary(valid, [&](std::size_t b) {
    // Keeps the last boundary at or below maxBytes, so no grapheme is cut. For "héllo" with
    // maxBytes 2, the boundaries 1 then 3 give "h".
    if (b > maxBytes) return false;
    cut = b;
    return true;
  });
  valid.resize(cut);
  return valid;
}

// Scalars at or above U+10000 take a surrogate pair; each ill-formed subpart counts as one unit,
// that of its U+FFFD.
std::size_t utf16Length(std::string_view utf8) {
  std::size_t n = 0, i = 0;
  while (i < utf8.size()) n += decodeAt(utf8, i) >= 0x10000 ? 2 : 1;
  return n;
}

bool isWhitespace(char32_t c) {
  // Only tab and space separators count here; line breaks are left to isWhitespaceOrNewline.
  return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isWhitespaceOrNewline(char32_t c) {
  // Tab through carriage return and NEL are listed directly because ICU classes them as controls,
  // not spaces.
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  const auto t = u_charType(static_cast<UChar32>(c));
  return t == U_SPACE_SEPARATOR || t == U_LINE_SEPARATOR || t == U_PARAGRAPH_SEPARATOR;
}

bool isNewline(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool isControl(char32_t c) {
  const auto t = u_charType(static_cast<UChar32>(c));
  return t == U_CONTROL_CHAR || t == U_FORMAT_CHAR;
}

bool isAsciiControl(char32_t c) { return c <= 0x1F || c == 0x7F; }

std::string trimWhitespace(std::string_view s) { return trimmed(s, isWhitespace); }
std::string trimWhitespaceAndNewlines(std::string_view s) { return trimmed(s, isWhitespaceOrNewline); }
bool containsControl(std::string_view s) { return containsScalar(s, isControl); }
bool containsNewline(std::string_view s) { return containsScalar(s, isNewline); }

std::string nfc(std::string_view s) { return toUtf8(normalized(toUnicode(s), true)); }
std::string nfd(std::string_view s) { return toUtf8(normalized(toUnicode(s), false)); }

std::string caseFold(std::string_view s) {
  icu::UnicodeString u = toUnicode(s);
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return toUtf8(u);
}

bool caselessEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Canonical caseless match: NFD(fold(NFD(x))).
  auto key = [](std::string_view s) {
    // Folding can yield text that is not in NFD, so the key is normalised again; É and E plus
    // U+0301 both key to e plus U+0301.
    icu::UnicodeString u = normalized(toUnicode(s), false);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return normalized(u, false);
  };
  return key(a) == key(b);
}

// Only the bytes A to Z change, so multi-byte UTF-8 sequences pass through intact.
std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::u32string toUtf32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) out.push_back(decodeAt(s, i));
  return out;
}

void appendUtf8(std::string& out, char32_t c) {
  // Surrogates and values above U+10FFFF have no UTF-8 form and become U+FFFD, so the output is
  // always valid UTF-8.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string fromUtf32(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) appendUtf8(out, c);
  return out;
}

// "a,,b" yields a, an empty piece, then b, and empty input yields one empty piece. The pieces view
// into s, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(s.substr(start));
      return pieces;
    }
    pieces.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace mrf::text
