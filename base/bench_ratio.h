// Benchmark main that also prints ratios between named benchmarks (benchmark builds only).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace pw::bench {

struct Ratio {
  std::string label;
  std::string numerator;    // benchmark name
  std::string denominator;  // benchmark name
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

inline int run_with_ratios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Ratio& r : ratios) {
    auto n = reporter.times().find(r.numerator);
    auto d = reporter.times().find(r.denominator);
    if (n == reporter.times().end() || d == reporter.times().end() || d->second == 0) continue;
    std::printf("ratio %s: %.3f (%s / %s)\n", r.label.c_str(), n->second / d->second, r.numerator.c_str(),
                r.denominator.c_str());
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace pw::bench
