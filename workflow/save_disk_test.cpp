// A save on a disk that refuses the write (full, read-only) fails with the system's own text, which
// the page turns into plain words, and leaves the last saved document whole; once the disk takes
// writes again the next save holds everything. The documents folder is a small tmpfs of its own,
// which only a test running as root may mount.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/app_dirs.h"
#include "documents/edu_document.h"
#include "workflow/document_save.h"
#include "workflow/store.h"
#include "workflow/test_support.h"

namespace pw::workflow {
namespace {

namespace fs = std::filesystem;

class SaveOnASmallDisk : public support::TempAppDir {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ensure_app_dirs(root).ok());
    records::Assignment a = support::assignment("a1", "Essay", "English", "c1");
    a.temporary_access_until = "2999-01-01T00:00:00Z";
    ASSERT_TRUE(workspace.store.save_assignment(a).ok());
    documents_ = root / "student" / "documents";
    if (::mount("tmpfs", documents_.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << "); run as root to test a full disk";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(documents_.c_str(), MNT_DETACH);
  }

  static commands::SaveDocumentRequest request(std::string markdown, std::string entry_text, uint64_t t) {
    commands::SaveDocumentRequest r;
    r.assignment_id = "a1";
    r.student_name = "Ana Ruiz";
    r.markdown = std::move(markdown);
    r.focused = true;
    r.doc_history_entries.push_back(json::Value(json::Object{{"del", ""}, {"ins", entry_text}, {"pos", 0}, {"t", t}}));
    return r;
  }

  // Fills the disk up to its last byte.
  void fill_disk() {
    std::ofstream filler(documents_ / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) filler.flush();
  }

  documents::EduDocumentPayload stored() {
    auto read = documents::read_edu_document(documents_ / "a1.pwe", workspace.keys);
    EXPECT_TRUE(read && *read) << (read ? "no file" : read.error());
    return read && *read ? std::move((*read)->payload) : documents::EduDocumentPayload{};
  }

  fs::path documents_;
  bool mounted_ = false;
};

TEST_F(SaveOnASmallDisk, AFullDiskFailsWithItsTextKeepsTheLastSaveAndTheNextSaveHoldsEverything) {
  ASSERT_TRUE(save_document_blocking(workspace, request("first", "first", 10), false, "").ok());
  fill_disk();

  auto full = save_document_blocking(workspace, request("first and " + std::string(8000, 'x'), "second", 20), false, "");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "No space left on device (os error 28)");
  EXPECT_EQ(stored().document.markdown, "first");
  for (const auto& e : fs::directory_iterator(documents_)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "a1.pwe" || name == "filler") << "left behind: " << name;
  }

  fs::remove(documents_ / "filler");
  // The page sends again what did not reach the disk, with what came since.
  commands::SaveDocumentRequest again = request("first and more", "second", 20);
  again.doc_history_entries.push_back(json::Value(json::Object{{"del", ""}, {"ins", "third"}, {"pos", 0}, {"t", 30}}));
  auto saved = save_document_blocking(workspace, again, false, "");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->persisted);
  documents::EduDocumentPayload now = stored();
  EXPECT_EQ(now.document.markdown, "first and more");
  ASSERT_EQ(now.document.doc_history.size(), 3u);
}

TEST_F(SaveOnASmallDisk, AReadOnlyDiskFailsWithItsText) {
  ASSERT_TRUE(save_document_blocking(workspace, request("first", "first", 10), false, "").ok());
  ASSERT_EQ(::mount("tmpfs", documents_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=256k"), 0) << std::strerror(errno);
  auto refused = save_document_blocking(workspace, request("second", "second", 20), false, "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Read-only file system (os error 30)");
  EXPECT_EQ(stored().document.markdown, "first");
}

}  // namespace
}  // namespace pw::workflow
