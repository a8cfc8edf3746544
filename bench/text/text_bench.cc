// locate_text against a plain byte search (std::string_view::find) on the same mixed GBK
// text, and replace_in_text over growing texts (its time should grow linearly).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <string_view>

#include "collector/text/text_ops.h"
#include "platform/gbk.h"

namespace qc = quill::collector;

namespace {

// About `size` bytes of page-like text: ASCII markup and words mixed with runs of GBK
// characters (lead bytes B0..F7, trail bytes A1..FE), from a fixed seed.
std::string mixed_gbk_text(size_t size) {
  std::mt19937 rng(12345);
  static const char* kWords[] = {
      "<p>", "</p>", "<a href=\"/news/",  ".html\">", " the ", "2024-05-01",
      " ",   "\r\n", "<div class=\"c\">", "</div>"};
  std::string out;
  out.reserve(size + 64);
  while (out.size() < size) {
    if (rng() % 3 == 0) {
      out += kWords[rng() % 10];
    } else {
      for (int n = 2 + rng() % 20; n > 0; --n) {
        out.push_back(static_cast<char>(0xB0 + rng() % (0xF7 - 0xB0 + 1)));
        out.push_back(static_cast<char>(0xA1 + rng() % (0xFE - 0xA1 + 1)));
      }
    }
  }
  out.resize(size & ~size_t{1});
  return out;
}

struct Data {
  std::string text;
  std::string ascii_needle = "<span id=\"qm-end\">";
  std::string gbk_needle = quill::platform::gbk("采集结束标记");
};

const Data& data() {
  static const Data d = [] {
    Data d;
    d.text = mixed_gbk_text(1 << 20);
    // Both needles occur once, near the end.
    d.text.resize(d.text.size() - 64);
    d.text += d.ascii_needle + d.gbk_needle;
    return d;
  }();
  return d;
}

void BM_LocateText(benchmark::State& state) {
  const Data& d = data();
  const std::string& needle = state.range(0) ? d.gbk_needle : d.ascii_needle;
  for (auto _ : state) benchmark::DoNotOptimize(qc::locate_text(d.text, needle));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.text.size()));
  state.SetLabel(state.range(0) ? "gbk needle" : "ascii needle");
}
BENCHMARK(BM_LocateText)->Arg(0)->Arg(1);

void BM_StringViewFind(benchmark::State& state) {
  const Data& d = data();
  std::string_view text = d.text;
  const std::string& needle = state.range(0) ? d.gbk_needle : d.ascii_needle;
  for (auto _ : state) {
    benchmark::DoNotOptimize(text);  // keeps the search inside the loop
    benchmark::DoNotOptimize(text.find(needle));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.text.size()));
  state.SetLabel(state.range(0) ? "gbk needle" : "ascii needle");
}
BENCHMARK(BM_StringViewFind)->Arg(0)->Arg(1);

void BM_LocateTextIgnoreCase(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) benchmark::DoNotOptimize(qc::locate_text(d.text, "<SPAN ID=", 1, true));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.text.size()));
}
BENCHMARK(BM_LocateTextIgnoreCase);

// Every other byte starts a false candidate: a trail byte equal to the needle's first byte.
void BM_LocateTextTrailByteCandidates(benchmark::State& state) {
  std::string text;
  for (size_t i = 0; i < (1 << 19); ++i) text += "\xD6\xD0";
  const std::string needle =
      "\xD0\xD6\xD0"
      "x";
  for (auto _ : state) benchmark::DoNotOptimize(qc::locate_text(text, needle));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LocateTextTrailByteCandidates);

void BM_ReplaceInText(benchmark::State& state) {
  const std::string text = mixed_gbk_text(static_cast<size_t>(state.range(0)));
  const std::string sought = quill::platform::gbk("的");
  for (auto _ : state) {
    benchmark::DoNotOptimize(qc::replace_in_text(text, "</p>", "\r\n"));
    benchmark::DoNotOptimize(qc::replace_in_text(text, sought, "", 1, qc::kReplaceAll, true));
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_ReplaceInText)->RangeMultiplier(4)->Range(1 << 16, 1 << 22)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
