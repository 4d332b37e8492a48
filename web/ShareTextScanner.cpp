#include "web/ShareTextScanner.h"

#include <unicode/uchar.h>

#include <cstdint>

namespace mrf::sharetext {
namespace {

// Decodes the code point at `i` (the text is valid UTF-8); sets `len`.
char32_t decodeAt(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    len = 1;
    return b;
  }
  int n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  if (i + static_cast<std::size_t>(n) > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  char32_t c = b & (n == 4 ? 0x07 : n == 3 ? 0x0F : 0x1F);
  for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  len = static_cast<std::size_t>(n);
  return c;
}

// The code point that ends just before `i`.
char32_t decodeBefore(std::string_view s, std::size_t i, std::size_t& start) {
  std::size_t j = i - 1;
  while (j > 0 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80 && i - j < 4) --j;
  std::size_t len = 0;
  start = j;
  return decodeAt(s, j, len);
}

// ICU's \s: the White_Space property (vertical tab and NEL included).
bool isRegexSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Characters that end a link: white space, angle brackets, ASCII quotes and
// the full-width punctuation of share texts.
bool isStop(char32_t c) {
  if (isRegexSpace(c)) return true;
  switch (c) {
    case U'<': case U'>': case U'"': case U'\'':
    case U'「': case U'」': case U'『': case U'』': case U'【': case U'】':
    case U'（': case U'）': case U'《': case U'》': case U'“': case U'”':
    case U'‘': case U'’': case U'，': case U'。': case U'；': case U'！':
    case U'？': case U'、': case U'…':
      return true;
    default:
      return false;
  }
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSchemeChar(char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '.' || c == '-'; }
bool isLabelChar(char c) { return isAlpha(c) || isDigit(c) || c == '-'; }
bool isHostChar(char c) { return isAlpha(c) || isDigit(c) || c == '.' || c == '-'; }
bool isLookbehindChar(char c) {
  return isAlpha(c) || isDigit(c) || c == '@' || c == '.' || c == '_' || c == '/' || c == ':' || c == '-';
}

bool startsWithCaseless(std::string_view s, std::size_t i, std::string_view lowerWord) {
  if (s.size() - i < lowerWord.size()) return false;
  for (std::size_t k = 0; k < lowerWord.size(); ++k) {
    char c = s[i + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerWord[k]) return false;
  }
  return true;
}

// End of the run of non-stop code points starting at `i` (i itself included).
std::size_t tailEnd(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    std::size_t len = 0;
    if (isStop(decodeAt(s, i, len))) break;
    i += len;
  }
  return i;
}

// Caches the end of the non-stop run that holds a position: a refused bare
// host makes the scan revisit its tail, which must not cost the tail again.
struct TailCache {
  std::string_view s;
  std::size_t start = 0, end = 0;
  bool valid = false;
  std::size_t endOf(std::size_t i) {
    if (!valid || i < start || i > end) {
      start = i;
      end = tailEnd(s, i);
      valid = true;
    }
    return end;
  }
};

bool nonStopAt(std::string_view s, std::size_t i) {
  if (i >= s.size()) return false;
  std::size_t len = 0;
  return !isStop(decodeAt(s, i, len));
}

bool markerAt(std::string_view s, std::size_t runEnd) {
  return runEnd + 3 <= s.size() && s.compare(runEnd, 3, "://") == 0;
}

// Caches the end of the scheme-character run that contains the position, so
// every position is examined in constant time.
struct RunCache {
  std::string_view s;
  std::size_t start = 0, end = 0;
  bool valid = false;
  std::size_t endOf(std::size_t i) {
    if (!valid || i < start || i >= end) {
      start = i;
      end = i;
      while (end < s.size() && isSchemeChar(s[end])) ++end;
      valid = true;
    }
    return end;
  }
};

// Branch two of the candidate pattern at `i`; the end of the match or npos.
std::size_t bareHostMatch(std::string_view s, std::size_t i, TailCache& tails, TopLabelTest isHostLabel) {
  const std::size_t n = s.size();
  if (i > 0 && isLookbehindChar(s[i - 1])) return std::string_view::npos;
  std::size_t hostEnd = std::string_view::npos;
  if (startsWithCaseless(s, i, "www.") && i + 4 < n && isHostChar(s[i + 4])) {
    hostEnd = i + 4;
    while (hostEnd < n && isHostChar(s[hostEnd])) ++hostEnd;
  } else {
    // (?:[a-z0-9-]+\.)+[a-z]{2,}: greedy over the labels, then back off until a
    // segment starts with two letters.
    std::size_t pos = i;
    std::size_t bestEnd = std::string_view::npos;
    std::size_t bestLabel = 0;
    while (true) {
      std::size_t l = pos;
      while (l < n && isLabelChar(s[l])) ++l;
      if (l == pos || l >= n || s[l] != '.') break;
      std::size_t seg = l + 1;
      std::size_t letters = seg;
      while (letters < n && isAlpha(s[letters])) ++letters;
      if (letters - seg >= 2) {  // later (more groups) wins
        bestEnd = letters;
        bestLabel = seg;
      }
      pos = seg;
    }
    if (bestEnd != std::string_view::npos && isHostLabel && !isHostLabel(s.substr(bestLabel, bestEnd - bestLabel)))
      return std::string_view::npos;
    hostEnd = bestEnd;
  }
  if (hostEnd == std::string_view::npos) return hostEnd;
  std::size_t end = hostEnd;
  if (end + 1 < n && s[end] == ':' && isDigit(s[end + 1])) {
    end += 1;
    while (end < n && isDigit(s[end])) ++end;
  }
  if (end < n && (s[end] == '/' || s[end] == '?' || s[end] == ':' || s[end] == '#') && nonStopAt(s, end + 1))
    end = tails.endOf(end + 1);
  return end;
}

// ICU's \w: Alphabetic, Mark, Decimal_Number, Connector_Punctuation, ZWNJ, ZWJ.
bool isWordChar(char32_t c) {
  if (c == 0x200C || c == 0x200D) return true;
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  int8_t t = u_charType(static_cast<UChar32>(c));
  return t == U_NON_SPACING_MARK || t == U_ENCLOSING_MARK || t == U_COMBINING_SPACING_MARK ||
         t == U_DECIMAL_DIGIT_NUMBER || t == U_CONNECTOR_PUNCTUATION;
}

// What ICU's \b looks through when it finds the previous character.
bool isSkippedByBoundary(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND) ||
         u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
}

}  // namespace

std::vector<Span> candidates(std::string_view s, TopLabelTest isHostLabel) {
  std::vector<Span> out;
  RunCache runs{s};
  TailCache tails{s};
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    char c = s[i];
    if (isAlpha(c)) {
      std::size_t e = runs.endOf(i);
      if (markerAt(s, e) && nonStopAt(s, e + 3)) {
        std::size_t end = tails.endOf(e + 3);
        out.push_back({i, end});
        i = end;
        continue;
      }
    }
    if (isLabelChar(c)) {
      std::size_t end = bareHostMatch(s, i, tails, isHostLabel);
      if (end != std::string_view::npos) {
        out.push_back({i, end});
        i = end;
        continue;
      }
    }
    std::size_t len = 1;
    if (static_cast<unsigned char>(c) >= 0x80) decodeAt(s, i, len);
    i += len;
  }
  return out;
}

std::vector<Span> schemeMarkers(std::string_view s) {
  std::vector<Span> out;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    if (!isSchemeChar(s[i])) {
      ++i;
      continue;
    }
    std::size_t e = i;
    while (e < n && isSchemeChar(s[e])) ++e;
    if (markerAt(s, e)) {
      std::size_t j = i;
      while (j < e && !isAlpha(s[j])) ++j;
      if (j < e) {
        out.push_back({j, e + 3});
        i = e + 3;
        continue;
      }
    }
    i = e;
  }
  return out;
}

bool hasBareSchemeName(std::string_view s) {
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[i];
    if (c != 'h' && c != 'H' && c != 'm' && c != 'M') continue;
    std::size_t after;
    if (startsWithCaseless(s, i, "http")) {
      after = i + 4;
      if (after < n && (s[after] == 's' || s[after] == 'S')) ++after;
    } else if (startsWithCaseless(s, i, "marrowfinch")) {
      after = i + 11;
    } else {
      continue;
    }
    // \b before the word: the previous character (extenders skipped) is no word character.
    bool boundary = true;
    std::size_t j = i;
    while (j > 0) {
      std::size_t start = 0;
      char32_t prev = decodeBefore(s, j, start);
      if (isSkippedByBoundary(prev)) {
        j = start;
        continue;
      }
      boundary = !isWordChar(prev);
      break;
    }
    if (!boundary) continue;
    while (after < n) {
      std::size_t len = 0;
      if (!isRegexSpace(decodeAt(s, after, len))) break;
      after += len;
    }
    if (after < n && s[after] == ':') return true;
  }
  return false;
}

}  // namespace mrf::sharetext
