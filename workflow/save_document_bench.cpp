// save_document on a large student document (about 300 pages, 100,000 edit-history entries),
// beside the document file's own work alone (read, decrypt, verify, sign, encrypt, write), so the
// ratio shows what the command adds around the file: the assignment lookup, the schedule, the
// merge of the request and the history entry it computes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "base/app_dirs.h"
#include "base/bench_ratio.h"
#include "documents/edu_document.h"
#include "workflow/document_save.h"
#include "workflow/document_service.h"
#include "workflow/lookups.h"
#include "workflow/store.h"
#include "workflow/workspace.h"

namespace {

using namespace pw;
using namespace pw::workflow;

constexpr size_t kPages = 300;
constexpr size_t kCharsPerPage = 3000;
constexpr size_t kHistoryEntries = 100000;

std::string long_text() {
  const std::string sentence = "The quick brown fox jumps over the lazy dog, \xC3\xA9t\xC3\xA9 \"quoted\". ";
  std::string text;
  text.reserve(kPages * (kCharsPerPage + 80));
  for (size_t page = 0; page < kPages; ++page) {
    while (text.size() < (page + 1) * kCharsPerPage) text += sentence;
    text += "\n\n";
  }
  return text;
}

struct Fixture {
  std::filesystem::path root;
  std::unique_ptr<Workspace> workspace;
  std::filesystem::path document;
  std::string text = long_text();

  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pw-save-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    workspace = std::make_unique<Workspace>(AppPaths::under(root));
    (void)ensure_app_dirs(workspace->paths.app_data);
    records::Assignment a;
    a.id = "assignment-1";
    a.title = "A long essay";
    a.course = "English";
    a.temporary_access_until = "2999-01-01T00:00:00Z";
    (void)workspace->store.save_assignment(a);
    document = root / "app" / "student" / "documents" / "assignment-1.pwe";

    documents::EduDocumentPayload p;
    p.assignment_id = a.id;
    p.assignment_title = a.title;
    p.assignment_course = a.course;
    p.student_name = "Ana Example";
    p.document = documents::new_document_payload("");
    p.document.markdown = text;
    for (size_t i = 0; i < kHistoryEntries; ++i) {
      json::Object e;
      e.emplace("absolute_wall_ms", json::Value(uint64_t{1714550400000} + i * 37));
      e.emplace("del", json::Value(i % 7 == 0 ? "old" : ""));
      e.emplace("ins", json::Value(i % 3 == 0 ? "word " : "a"));
      e.emplace("pos", json::Value(uint64_t{i * 9}));
      e.emplace("t", json::Value(uint64_t{i * 250}));
      p.document.doc_history.emplace_back(std::move(e));
    }
    for (uint64_t i = 0; i < 200; ++i) p.url_history.push_back({i, "https://example.org/page", true, "embedded_navigation"});
    (void)documents::write_edu_document(document, std::move(p), workspace->keys);
  }
  ~Fixture() { std::filesystem::remove_all(root); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// One autosave as the page sends it: a word typed at the end, no history entry of its own.
void BM_SaveDocument(benchmark::State& state) {
  Fixture& f = fixture();
  commands::SaveDocumentRequest r;
  r.assignment_id = "assignment-1";
  r.student_name = "Ana Example";
  r.focused = true;
  size_t n = 0;
  for (auto _ : state) {
    r.markdown = f.text + (n++ % 2 ? "x" : "");
    auto reply = save_document_blocking(*f.workspace, r, false, "Software input blocking unavailable");
    if (!reply || !reply->persisted) state.SkipWithError("save failed");
  }
}

// The document file alone: read, decrypt and verify, then sign, encrypt and write it back.
void BM_DocumentFileAlone(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto doc = documents::load_verified_document(f.document, f.workspace->keys);
    if (!doc || !*doc) {
      state.SkipWithError("document did not open");
      break;
    }
    if (!documents::write_edu_document(f.document, std::move((**doc).payload), f.workspace->keys)) {
      state.SkipWithError("write failed");
    }
  }
}

// The read half of each: the command's load against the file's own read and verify.
void BM_LoadOrCreate(benchmark::State& state) {
  Fixture& f = fixture();
  records::Assignment a = *find_local_assignment(f.workspace->store, "assignment-1");
  for (auto _ : state) benchmark::DoNotOptimize(load_or_create_document(*f.workspace, a, "Ana Example"));
}
void BM_LoadVerified(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(documents::load_verified_document(f.document, f.workspace->keys));
}

// Both in turn within one loop, so a busy machine weighs on the two alike: the figures that the
// ratio goal is read from.
void BM_SaveThenFileAlone(benchmark::State& state) {
  Fixture& f = fixture();
  commands::SaveDocumentRequest r;
  r.assignment_id = "assignment-1";
  r.student_name = "Ana Example";
  r.focused = true;
  using Clock = std::chrono::steady_clock;
  Clock::duration save{}, file{};
  size_t n = 0;
  for (auto _ : state) {
    r.markdown = f.text + (n++ % 2 ? "x" : "");
    const auto t0 = Clock::now();
    auto reply = save_document_blocking(*f.workspace, r, false, "Software input blocking unavailable");
    const auto t1 = Clock::now();
    auto doc = documents::load_verified_document(f.document, f.workspace->keys);
    if (!reply || !doc || !*doc || !documents::write_edu_document(f.document, std::move((**doc).payload), f.workspace->keys)) {
      state.SkipWithError("save or file round trip failed");
      break;
    }
    const auto t2 = Clock::now();
    save += t1 - t0;
    file += t2 - t1;
  }
  const double iterations = static_cast<double>(state.iterations());
  const double save_ms = std::chrono::duration<double, std::milli>(save).count() / iterations;
  const double file_ms = std::chrono::duration<double, std::milli>(file).count() / iterations;
  state.counters["save_ms"] = save_ms;
  state.counters["file_alone_ms"] = file_ms;
  state.counters["ratio"] = file_ms > 0 ? save_ms / file_ms : 0;
}

BENCHMARK(BM_SaveThenFileAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadOrCreate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadVerified)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveDocument)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DocumentFileAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return pw::bench::run_with_ratios(
      argc, argv, {{"save_document / document file alone", "BM_SaveDocument/real_time", "BM_DocumentFileAlone/real_time"}},
      {{"save_document / document file alone", "<=", 1.5}});
}
