// A save killed at any moment leaves every file whole: a child process saves in a loop and is
// killed with SIGKILL at random instants; after each kill every document and record file opens,
// and the document is one complete version the child wrote.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <vector>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "base/app_dirs.h"
#include "documents/edu_document.h"
#include "workflow/document_save.h"
#include "workflow/store.h"
#include "workflow/test_support.h"

namespace pw::workflow {
namespace {

namespace fs = std::filesystem;

class SaveCrash : public support::TempAppDir {};

commands::SaveDocumentRequest request(uint64_t version) {
  commands::SaveDocumentRequest r;
  r.assignment_id = "a1";
  r.student_name = "Ana Ruiz";
  r.markdown = "version " + std::to_string(version) + "\n" + std::string(4000 + version % 97, 'x');
  r.focused = true;
  return r;
}

// The version a document holds, from its first line.
uint64_t version_of(const documents::EduDocumentPayload& p) {
  const std::string& m = p.document.markdown;
  return std::stoull(m.substr(8, m.find('\n') - 8));
}

records::Assignment stored_assignment(uint64_t version) {
  records::Assignment a = support::assignment("a1", "Essay " + std::to_string(version % 3), "English", "c1");
  a.temporary_access_until = "2999-01-01T00:00:00Z";
  return a;
}

[[noreturn]] void save_forever(Workspace& workspace, uint64_t from) {
  for (uint64_t v = from;; ++v) {
    if (!save_document_blocking(workspace, request(v), false, "")) _exit(3);
    if (!workspace.store.save_assignment(stored_assignment(v))) _exit(4);
  }
}

TEST_F(SaveCrash, EveryKilledSaveLeavesWholeFiles) {
  ASSERT_TRUE(ensure_app_dirs(root).ok());
  ASSERT_TRUE(workspace.store.save_assignment(stored_assignment(0)).ok());
  ASSERT_TRUE(save_document_blocking(workspace, request(1), false, "").ok());  // the key exists from here on
  const fs::path document = root / "student" / "documents" / "a1.pwe";
  std::mt19937 random(12345);
  uint64_t next = 2;
  // Kills land at random moments within the window; a window in which no save finished (a slow,
  // loaded or sanitized build) is doubled, so the child still gets saves done between kills.
  uint32_t window_us = 40000;
  int kills = 0;
  for (; kills < 200; ++kills) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) save_forever(workspace, next);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % window_us));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped on its own: " << status;

    auto doc = documents::load_verified_document(document, workspace.keys);
    ASSERT_TRUE(doc.ok()) << doc.error();
    ASSERT_TRUE(doc->has_value());
    const documents::EduDocumentPayload& p = (**doc).payload;
    const uint64_t v = version_of(p);
    ASSERT_GE(v + 1, next);  // nothing older than what was there before the child ran
    EXPECT_EQ(p.document.markdown, request(v).markdown);
    // One computed entry per saved version: the history belongs to the same version as the text.
    EXPECT_EQ(p.document.doc_history.size(), v);
    for (const auto& e : fs::directory_iterator(root / "student" / "assignments")) {
      if (e.path().extension() != ".pwa") continue;
      auto a = read_assignment_file(e.path());
      ASSERT_TRUE(a.ok()) << e.path() << ": " << a.error();
    }
    ASSERT_TRUE(workspace.store.list_assignments().ok());
    window_us = v + 1 > next ? 40000 : std::min<uint32_t>(window_us * 2, 2'000'000);
    next = v + 1;
  }
  EXPECT_EQ(kills, 200);
  RecordProperty("versions_saved", std::to_string(next - 1));
  EXPECT_GT(next, 3u) << "the child never got a save done";
}

// Overlapping saves each read, change and write the one document file; none may lose another's entry.
TEST_F(SaveCrash, OverlappingSavesKeepEveryEntry) {
  ASSERT_TRUE(ensure_app_dirs(root).ok());
  ASSERT_TRUE(workspace.store.save_assignment(stored_assignment(0)).ok());
  constexpr int kThreads = 6, kSaves = 5;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSaves; ++i) {
        commands::SaveDocumentRequest r = request(1);
        const uint64_t id = static_cast<uint64_t>(t * kSaves + i);
        r.doc_history_entries = {support::entry(id, 0, "", "x")};
        if (!save_document_blocking(workspace, r, false, "")) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto doc = documents::load_verified_document(root / "student" / "documents" / "a1.pwe", workspace.keys);
  ASSERT_TRUE(doc.ok() && doc->has_value());
  std::set<uint64_t> seen;
  for (const auto& e : (**doc).payload.document.doc_history) seen.insert(e.find("t")->as_unsigned());
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kSaves));
}

}  // namespace
}  // namespace pw::workflow
