#pragma once
// Linear-time scanner for link candidates and scheme markers in share text.
// It finds exactly the matches of the candidate and marker patterns that
// SharedNoteLink documents, without a backtracking regular-expression engine.
#include <cstddef>
#include <string_view>
#include <vector>

namespace mrf::sharetext {

struct Span {
  std::size_t begin = 0;  // byte offsets into the (valid UTF-8) text
  std::size_t end = 0;
  bool operator==(const Span&) const = default;
};

// Decides whether the last label of a dotted name (ASCII letters, as written)
// makes it a host name.
using TopLabelTest = bool (*)(std::string_view label);

// All non-overlapping matches, in text order, of
//   (?i)[a-z][a-z0-9+.-]*://[^\s<>"'<full-width stops>]+
//   | (?<![a-z0-9@._/:-])(?:www\.[a-z0-9.-]+|(?:[a-z0-9-]+\.)+[a-z]{2,})
//     (?::[0-9]+)?(?:[/?:#][^\s<>"'<full-width stops>]+)?
// With `isHostLabel`, a dotted name of the second branch (not one starting with
// "www.") whose last label it refuses starts no match; the scan goes on at the
// next character. Linear in the text either way.
std::vector<Span> candidates(std::string_view text, TopLabelTest isHostLabel = nullptr);
// All matches of (?i)[a-z][a-z0-9+.-]*://
std::vector<Span> schemeMarkers(std::string_view text);
// Whether (?i)\b(?:https?|marrowfinch)\s*: occurs.
bool hasBareSchemeName(std::string_view text);

}  // namespace mrf::sharetext
