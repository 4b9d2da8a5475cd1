// Benchmark main that also prints ratios between named benchmarks, the goals they are held to with
// "met" or "not met", and the conditions the figures were taken under (benchmark builds only).
// The same lines as scripts/bench.d/bench_conditions.py prints for the script benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pw::bench {

// The 1-minute load average; -1 where the system does not tell.
inline double load_average() {
  double load[1];
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// One line: the load and the core count, and a warning when the load is above half the cores:
// latency and ratio figures on a shared machine rise with its load.
inline std::string conditions() {
  const double load = load_average();
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  char line[200];
  std::snprintf(line, sizeof line, "load %.2f (1-minute average) on %u cores", load, cores);
  std::string out = line;
  if (load > cores / 2.0) {
    std::snprintf(line, sizeof line, "; WARNING: the load is above half the core count (%g), the figures are not comparable",
                  cores / 2.0);
    out += line;
  }
  return out;
}

inline void print_conditions() {
  std::printf("conditions: %s\n", conditions().c_str());
  std::fflush(stdout);
}

// Prints a figure against its goal ("<=", "<", ">=" or ">" the limit) with "met" or "not met" and
// the load now; returns whether it is met.
inline bool print_goal(std::string_view label, double value, std::string_view op, double limit,
                       std::string_view unit = "") {
  const bool met = op == "<=" ? value <= limit : op == "<" ? value < limit : op == ">=" ? value >= limit : value > limit;
  const char* sign = op == "<=" ? "≤" : op == ">=" ? "≥" : op == "<" ? "<" : ">";
  std::printf("goal %.*s: %.3g%.*s (goal %s %g%.*s): %s at load %.2f\n", static_cast<int>(label.size()), label.data(),
              value, static_cast<int>(unit.size()), unit.data(), sign, limit, static_cast<int>(unit.size()), unit.data(),
              met ? "met" : "not met", load_average());
  std::fflush(stdout);
  return met;
}

struct Ratio {
  std::string label;
  std::string numerator;    // benchmark name
  std::string denominator;  // benchmark name
};

// The goal a ratio is held to: the ratio's label, "<=", "<", ">=" or ">", and the limit.
struct RatioGoal {
  std::string label;
  std::string op;
  double limit;
};

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& times() const { return seconds_; }

 private:
  std::map<std::string, double> seconds_;
};

// Runs the benchmarks and prints the ratios, each with its goal if it has one; 1 when a goal is not
// met, else 0.
inline int run_with_ratios(int argc, char** argv, const std::vector<Ratio>& ratios,
                           const std::vector<RatioGoal>& goals = {}) {
  benchmark::Initialize(&argc, argv);
  print_conditions();
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bool all_met = true;
  for (const Ratio& r : ratios) {
    auto n = reporter.times().find(r.numerator);
    auto d = reporter.times().find(r.denominator);
    if (n == reporter.times().end() || d == reporter.times().end() || d->second == 0) continue;
    const double ratio = n->second / d->second;
    std::printf("ratio %s: %.3f (%s / %s)\n", r.label.c_str(), ratio, r.numerator.c_str(), r.denominator.c_str());
    for (const RatioGoal& g : goals) {
      if (g.label == r.label) all_met &= print_goal(r.label, ratio, g.op, g.limit);
    }
  }
  print_conditions();
  benchmark::Shutdown();
  return all_met ? 0 : 1;
}

}  // namespace pw::bench
