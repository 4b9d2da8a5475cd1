// Reads and writes a large edit history as generic values, and parses the same bytes with
// nlohmann-json for comparison.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <memory>

#include "base/bench_ratio.h"
#include "json/record.h"

namespace {

std::string make_history(size_t entries) {
  pw::json::Array arr;
  arr.reserve(entries);
  for (size_t i = 0; i < entries; ++i) {
    pw::json::Object e;
    e["absolute_wall_ms"] = pw::json::Value(uint64_t{1714550400000} + i * 37);
    e["del"] = pw::json::Value(i % 7 == 0 ? "removed text" : "");
    e["ins"] = pw::json::Value(i % 3 == 0 ? "The quick brown fox jumps over the lazy dog. \xC3\xA9\\\"" : "a");
    e["pos"] = pw::json::Value(uint64_t{i * 11});
    e["t"] = pw::json::Value(uint64_t{i * 250});
    arr.push_back(pw::json::Value(std::move(e)));
  }
  pw::json::Object doc;
  doc["edit_history"] = pw::json::Value(std::move(arr));
  return pw::json::to_compact(pw::json::Value(std::move(doc)));
}

const std::string& history() {
  static const std::string text = make_history(200000);
  return text;
}

void BM_ReadHistory(benchmark::State& state) {
  const std::string& text = history();
  for (auto _ : state) {
    auto v = pw::json::parse(text, pw::json::Input::Bytes);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The same bytes with the entries held as spans of the text, as quillpost and document open read
// the edit history.
void BM_ReadHistoryHolding(benchmark::State& state) {
  auto text = pw::json::share_text(history());
  for (auto _ : state) {
    auto v = pw::json::parse_holding(text, pw::json::Input::Bytes);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

void BM_WriteHistory(benchmark::State& state) {
  auto v = pw::json::parse(history(), pw::json::Input::Bytes);
  for (auto _ : state) {
    std::string out = pw::json::to_compact(*v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * history().size()));
}

void BM_NlohmannParseHistory(benchmark::State& state) {
  const std::string& text = history();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ReadHistory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadHistoryHolding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteHistory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParseHistory)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Above 1.0 means our reader is faster than nlohmann-json on the same bytes.
  return pw::bench::run_with_ratios(
      argc, argv,
      {{"nlohmann parse time / our read time", "BM_NlohmannParseHistory", "BM_ReadHistory"},
       {"nlohmann parse time / our read time, holding compact text", "BM_NlohmannParseHistory",
        "BM_ReadHistoryHolding"}});
}
