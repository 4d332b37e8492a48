// Share-text extraction and URL classification, time per call.
//   ShareTextScan/64KiB       the candidate scanner over a 64 KiB paste full of links
//   Extract/64                extract() on a 64 KiB paste (refused by its size limit before any matching)
//   Extract/32                extract() on a paste at the limit: one note pasted many times, every copy parsed
//   ExtractLinear/n           extract() on n KiB of look-alike text: time grows with n, not n^2
//   ExtractRefusedWords/n     extract() on n KiB of chained dotted words that are no host: linear too
//   Classify100k              WorkspacePage::detect + secureURL over 100,000 URLs
#include "mrf/BuildConfig.h"
#include "platform/Url.h"
#include "web/SharedNoteLink.h"
#include "web/ShareTextScanner.h"
#include "web/SiteNavigation.h"
#include "web/WorkspacePage.h"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

const std::string kNote = std::string("https://") + mrf::build::webHost + "/explore/64a1b2c3d4e5f60718293a4b?xsec_token=AB1+c";

// Share-text shaped filler: Chinese words, emoji, look-alike links and hosts.
// With `sameLink` every link is the same note and the filler holds no other
// link, so extract() has to parse every candidate.
std::string paste(std::size_t bytes, bool sameLink) {
  static const char* mixed[] = {
      "小红书 发布了一篇笔记，快来看吧！😆 ", "复制本条信息，打开【小红书】App查看精彩内容！ ", "e.g. ", "a+b.cn ",
      "mail@x.com ", "https：／／look.alike ", "www ", "。。。 ", "咖啡馆推荐 ", "12.5元 ",
  };
  static const char* plain[] = {
      "小红书 发布了一篇笔记，快来看吧！😆 ", "复制本条信息，打开【小红书】App查看精彩内容！ ", "e.g. ", "mail@x ",
      "www ", "。。。 ", "咖啡馆推荐 ", "12.5元 ",
  };
  std::string text;
  std::size_t i = 0;
  while (text.size() < bytes) {
    text += sameLink ? plain[i++ % (sizeof plain / sizeof *plain)] : mixed[i++ % (sizeof mixed / sizeof *mixed)];
    if (i % 5 == 0) text += (sameLink ? kNote : "https://www.example" + std::to_string(i) + ".com/p?q=" + std::to_string(i)) + " ";
  }
  text.resize(bytes);
  if (sameLink) {  // end on a whole link, not a cut one
    text.resize(text.rfind(' ', text.rfind(kNote)) + 1);
  }
  // Do not end inside a UTF-8 sequence.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
  return text;
}

void ShareTextScan(benchmark::State& state) {
  const std::string text = paste(64 * 1024, false);
  std::size_t found = 0;
  for (auto _ : state) {
    auto spans = mrf::sharetext::candidates(text);
    auto markers = mrf::sharetext::schemeMarkers(text);
    found = spans.size() + markers.size();
    benchmark::DoNotOptimize(spans.data());
  }
  state.counters["candidates+markers"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ShareTextScan)->Name("ShareTextScan/64KiB")->Unit(benchmark::kMicrosecond);

void Extract(benchmark::State& state) {
  const std::string text = paste(static_cast<std::size_t>(state.range(0)) * 1024, true);
  std::size_t links = mrf::sharetext::candidates(text).size();
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(mrf::SharedNoteLink::extract(text));
    } catch (const mrf::SharedNoteLinkError& e) {
      benchmark::DoNotOptimize(e.kind());
    }
  }
  state.counters["links"] = static_cast<double>(links);
  try {
    auto url = mrf::SharedNoteLink::extract(text);
    state.SetLabel(url ? "one note" : "no link");
  } catch (const mrf::SharedNoteLinkError& e) {
    state.SetLabel(std::string(mrf::SharedNoteLinkError::name(e.kind())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Extract)->Name("Extract")->Arg(64)->Arg(32)->Unit(benchmark::kMicrosecond);

// extract() on n KiB of `unit` repeated.
void extractRepeating(benchmark::State& state, std::string_view unit) {
  std::string text;
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 1024;
  while (text.size() < bytes) text += unit;
  text.resize(bytes);
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(mrf::SharedNoteLink::extract(text));
    } catch (const mrf::SharedNoteLinkError& e) {
      benchmark::DoNotOptimize(e.kind());
    }
  }
  state.SetComplexityN(state.range(0));
}

// Text with no accepted link but many near-misses (dotted words, markers
// cut short): the worst case for a backtracking matcher.
void ExtractLinear(benchmark::State& state) { extractRepeating(state, "aaaa.b1.c2-d3.e4aaaaaaaaaaaaaaaa+wwwx.y "); }
BENCHMARK(ExtractLinear)->RangeMultiplier(2)->Range(2, 32)->Complexity()->Unit(benchmark::kMicrosecond);

// Dotted words that are no host ("node.js") chained by "?" with no space:
// each refused word's tail reaches the end of the text, and the scan goes on
// inside it. Time grows with n, not n^2.
void ExtractRefusedWords(benchmark::State& state) { extractRepeating(state, "node.js?vue.js#Dr.Jart:"); }
BENCHMARK(ExtractRefusedWords)->RangeMultiplier(2)->Range(2, 32)->Complexity()->Unit(benchmark::kMicrosecond);

void Classify100k(benchmark::State& state) {
  const std::string web = std::string("https://") + mrf::build::webHost;
  const std::vector<std::string> shapes = {
      web + "/explore/64a1b2c3d4e5f60718293a4b?xsec_token=t", web + "/search_result?keyword=%E5%92%96",
      web + "/user/profile/0123456789abcdef01234567", web + "/explore", std::string("http://") + mrf::build::webHost + ":80/ai_chat",
      "https://example.com/explore/1", "marrowfinch://app/home.html", web + "/user/profile/0123456789abcdef01234567/64a1b2c3d4e5f60718293a4b",
  };
  std::vector<mrf::Url> urls;
  urls.reserve(100000);
  for (std::size_t i = 0; i < 100000; ++i) urls.push_back(*mrf::Url::parse(shapes[i % shapes.size()] + (i % 3 ? "" : "#" + std::to_string(i))));
  for (auto _ : state) {
    int notes = 0;
    for (const mrf::Url& url : urls) {
      if (mrf::WorkspacePage::detect(url) == mrf::WorkspacePage::note) ++notes;
      benchmark::DoNotOptimize(mrf::SiteNavigation::secureURL(url));
    }
    benchmark::DoNotOptimize(notes);
  }
  state.counters["per_url"] = benchmark::Counter(static_cast<double>(urls.size()),
                                                 benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(Classify100k)->Unit(benchmark::kMillisecond);

}  // namespace
