// Reads and writes a large edit history as generic values, and parses the same bytes with
// nlohmann-json for comparison: the history as the writer writes it, with its entries' keys in
// another order, and indented (a caller's input need not be in the written form).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "base/bench_ratio.h"
#include "json/record.h"

namespace {

// The one size for all three history texts, each built once on first use.
constexpr size_t kEntries = 200000;

// Example for i = 21: absolute_wall_ms 1714550400777, del "removed text" because 21 % 7 == 0, the
// long ins because 21 % 3 == 0, pos 231, t 5250. The long ins holds a two-byte UTF-8 character, a
// backslash and a quote, so writing it needs escapes.
pw::json::Object entry(size_t i) {
  pw::json::Object e;
  e["absolute_wall_ms"] = pw::json::Value(uint64_t{1714550400000} + i * 37);
  e["del"] = pw::json::Value(i % 7 == 0 ? "removed text" : "");
  e["ins"] = pw::json::Value(i % 3 == 0 ? "The quick brown fox jumps over the lazy dog. \xC3\xA9\\\"" : "a");
  e["pos"] = pw::json::Value(uint64_t{i * 11});
  e["t"] = pw::json::Value(uint64_t{i * 250});
  return e;
}

std::string make_history(size_t entries) {
  pw::json::Array arr;
  // Reserving the full count up front keeps the 200000 push_backs from regrowing the array.
  arr.reserve(entries);
  for (size_t i = 0; i < entries; ++i) arr.push_back(pw::json::Value(entry(i)));
  pw::json::Object doc;
  doc["edit_history"] = pw::json::Value(std::move(arr));
  return pw::json::to_compact(pw::json::Value(std::move(doc)));
}

// The same entries with their keys in the order t, pos, del, ins, absolute_wall_ms.
std::string make_reordered_history(size_t entries) {
  // Writes through the Writer directly, so the keys come out in the listed order rather than in
  // the Object's order. The end calls close the entry, array and outer object in reverse order of
  // opening, and take() comes last.
  pw::json::Writer w(pw::json::Layout::Compact);
  w.begin_object();
  w.key("edit_history");
  w.begin_array();
  for (size_t i = 0; i < entries; ++i) {
    const pw::json::Object e = entry(i);
    w.element();
    w.begin_object();
    for (const char* key : {"t", "pos", "del", "ins", "absolute_wall_ms"}) {
      w.key(key);
      // Each value comes from the same entry(i), so this text differs from history() only in key
      // order.
      w.value(e.at(key));
    }
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// The function-local static is built on the first call and returned by reference afterwards, so
// every benchmark and report_goal reads the same bytes.
const std::string& history() {
  static const std::string text = make_history(kEntries);
  return text;
}

const std::string& reordered_history() {
  static const std::string text = make_reordered_history(kEntries);
  return text;
}

const std::string& indented_history() {
  // Built by reading history() and writing it indented, so it holds the same values with layout
  // added.
  static const std::string text = pw::json::to_indented(*pw::json::parse(history()));
  return text;
}

// DoNotOptimize keeps the parse from being discarded. Bytes processed is iterations times text
// length, which the library reports as throughput.
void read_generic(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto v = pw::json::parse(text, pw::json::Input::Bytes);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Same shape as read_generic, so the two throughputs are measured alike.
void nlohmann_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ReadHistory(benchmark::State& state) { read_generic(state, history()); }
void BM_ReadHistoryReordered(benchmark::State& state) { read_generic(state, reordered_history()); }
void BM_ReadHistoryIndented(benchmark::State& state) { read_generic(state, indented_history()); }

// The same bytes with the entries held as spans of the text, as quillpost and document open read
// the edit history.
void BM_ReadHistoryHolding(benchmark::State& state) {
  // The text is shared once outside the loop, so only parse_holding is timed.
  auto text = pw::json::share_text(history());
  for (auto _ : state) {
    auto v = pw::json::parse_holding(text, pw::json::Input::Bytes);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

// The tree of small values that generic values were before they were held in written form.
void BM_ReadHistoryAsTree(benchmark::State& state) {
  for (auto _ : state) {
    auto v = pw::json::parse_as_tree(history(), pw::json::Input::Bytes);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * history().size()));
}

void BM_WriteHistory(benchmark::State& state) {
  // The tree is read once outside the loop; only to_compact is timed, and its throughput is
  // counted against the input's length.
  auto v = pw::json::parse_as_tree(history(), pw::json::Input::Bytes);
  for (auto _ : state) {
    std::string out = pw::json::to_compact(*v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * history().size()));
}

void BM_NlohmannParseHistory(benchmark::State& state) { nlohmann_parse(state, history()); }
void BM_NlohmannParseHistoryReordered(benchmark::State& state) { nlohmann_parse(state, reordered_history()); }
void BM_NlohmannParseHistoryIndented(benchmark::State& state) { nlohmann_parse(state, indented_history()); }

BENCHMARK(BM_ReadHistory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadHistoryReordered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadHistoryIndented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadHistoryHolding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadHistoryAsTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteHistory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParseHistory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParseHistoryReordered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParseHistoryIndented)->Unit(benchmark::kMillisecond);

// getloadavg returns how many samples it filled; anything but 1 gives -1, which the report then
// prints as the load.
double load_1min() {
  double load = 0;
  return ::getloadavg(&load, 1) == 1 ? load : -1;
}

// Sorts its own copy. For {3, 1, 2} it gives 2; for {4, 1, 3, 2} it gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

template <class F>
double seconds_of(F&& f) {
  // steady_clock, so a change to the wall clock during a parse does not change the measured time.
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The goal side by side: the two parses take turns on the same bytes (which goes first alternates
// too), so a change in the machine's load reaches both alike; the ratio is of the medians.
bool report_goal(const char* name, const std::string& text, int rounds, double goal) {
  std::vector<double> ours;
  std::vector<double> theirs;
  const double load_before = load_1min();
  // With rounds = 15 this makes 16 passes: i = 0 is dropped, leaving 15 samples for each parser.
  for (int i = 0; i < rounds + 1; ++i) {  // the first round warms up, not counted
    double a = 0;
    double b = 0;
    const auto read_ours = [&] {
      a = seconds_of([&] {
        auto v = pw::json::parse(text, pw::json::Input::Bytes);
        benchmark::DoNotOptimize(v);
      });
    };
    const auto read_theirs = [&] {
      b = seconds_of([&] {
        auto v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
      });
    };
    // Over i = 1..15, nlohmann goes first on the 8 odd rounds and ours on the 7 even ones.
    if (i % 2 == 0) {
      read_ours();
      read_theirs();
    } else {
      read_theirs();
      read_ours();
    }
    if (i == 0) continue;
    ours.push_back(a);
    theirs.push_back(b);
  }
  const double load_after = load_1min();
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // Above 1 means our read is faster. Medians of 90 ms for nlohmann and 30 ms for ours give 3.0,
  // which meets a goal of 3.0 because the test is >=.
  const double ratio = median(theirs) / median(ours);
  const bool met = ratio >= goal;
  std::printf(
      "ratio nlohmann parse time / our generic read time, %s history (%.1f MB): %.2f (medians %.1f / %.1f ms of %d "
      "interleaved rounds; goal: at least %.1f: %s; load %.1f-%.1f on %u cores)\n",
      name, static_cast<double>(text.size()) / 1e6, ratio, median(theirs) * 1e3, median(ours) * 1e3, rounds, goal,
      met ? "met" : "not met", std::min(load_before, load_after), std::max(load_before, load_after), cores);
  // On 8 cores, a load of 4.5 at either end exceeds 4.0 and prints the warning.
  if (std::max(load_before, load_after) > cores / 2.0)
    std::printf("warning: the 1-minute load average is above half the %u cores: the figures above are those of a busy "
                "machine\n",
                cores);
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  const double load = load_1min();
  std::printf("load average (1 minute) at the start: %.1f on %u cores\n", load,
              std::max(1u, std::thread::hardware_concurrency()));
  // Above 1.0 means our reader is faster than nlohmann-json on the same bytes.
  const int status = pw::bench::run_with_ratios(
      argc, argv,
      {{"nlohmann parse time / our read time", "BM_NlohmannParseHistory", "BM_ReadHistory"},
       {"nlohmann parse time / our read time, keys in another order", "BM_NlohmannParseHistoryReordered",
        "BM_ReadHistoryReordered"},
       {"nlohmann parse time / our read time, indented", "BM_NlohmannParseHistoryIndented", "BM_ReadHistoryIndented"},
       {"nlohmann parse time / our read time, holding compact text", "BM_NlohmannParseHistory",
        "BM_ReadHistoryHolding"},
       {"our read time as a tree / held", "BM_ReadHistoryAsTree", "BM_ReadHistory"}});
  // &= does not short-circuit, so all three goals are measured and printed even after one is
  // missed.
  bool met = true;
  met &= report_goal("written-form", history(), 15, 3.0);
  met &= report_goal("reordered-key", reordered_history(), 15, 3.0);
  met &= report_goal("indented", indented_history(), 15, 3.0);
  // A nonzero benchmark status takes precedence; otherwise 1 means at least one goal was not met.
  return status != 0 ? status : (met ? 0 : 1);
}
