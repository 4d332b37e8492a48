// Fuzzes share-text extraction, the redirect rule and the URL type with
// arbitrary bytes. Every input must end in a result or a SharedNoteLinkError.
#include "platform/Url.h"
#include "web/SharedNoteLink.h"
#include "web/ShareTextScanner.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  try {
    if (auto link = mrf::SharedNoteLink::extract(text)) {
      // A result is always a canonical note URL or a short link, and round-trips.
      const std::string s = link->toString();
      auto again = mrf::Url::parse(s);
      if (!again || again->toString() != s) std::abort();
      if (auto share = mrf::SharedNoteLink::shareURL(*link)) {
        if (mrf::SharedNoteLink::unwrap(*share, 0).toString() != s) std::abort();
      }
    }
  } catch (const mrf::SharedNoteLinkError&) {
  }

  // The scanner's spans are ordered, disjoint and inside the text.
  std::size_t end = 0;
  for (const auto& span : mrf::sharetext::candidates(text)) {
    if (span.begin < end || span.end <= span.begin || span.end > text.size()) std::abort();
    end = span.end;
  }

  if (auto url = mrf::Url::parseEncodingInvalid(text)) {
    const std::string s = url->toString();
    auto strict = mrf::Url::parse(s);
    if (!strict || strict->toString() != s) std::abort();
    (void)url->queryItems();
    (void)url->path();
    static const mrf::Url base = *mrf::Url::parse("https://xhslink.com/a/b?c=d");
    (void)base.resolve(*url);
    try {
      (void)mrf::SharedNoteLink::redirectTarget(text, base);
    } catch (const mrf::SharedNoteLinkError&) {
    }
  }
  return 0;
}
