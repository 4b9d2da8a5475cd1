#include "base/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <tuple>
#include <string>
#include <vector>

#include "base/app_dirs.h"
#include "base/debug_log.h"
#include "base/test_support.h"

namespace pw {
namespace {

class FsTest : public ::testing::Test {
 protected:
  test::TempDir tmp_;
  const std::filesystem::path& dir_ = tmp_.path();
};

TEST_F(FsTest, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
  auto target = dir_ / "a.json";
  ASSERT_TRUE(write_file_atomic(target, "first version, longer"));
  ASSERT_TRUE(write_file_atomic(target, "second", 0600));
  auto data = read_file(target);
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, "second");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(FsTest, AtomicWriteIntoMissingFolderFailsWithOsText) {
  auto st = write_file_atomic(dir_ / "missing" / "a.json", "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "No such file or directory (os error 2)");
}

TEST_F(FsTest, CreateNewNeverOverwrites) {
  auto target = dir_ / "seed";
  ASSERT_TRUE(create_new_file(target, "one", 0600));
  bool exists = false;
  EXPECT_FALSE(create_new_file(target, "two", 0600, &exists));
  EXPECT_TRUE(exists);
  EXPECT_EQ(*read_file(target), "one");
}

TEST_F(FsTest, OnlyNotFoundMeansNone) {
  auto missing = read_file_if_exists(dir_ / "nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  // A folder is not "not found": its read error is reported.
  auto folder = read_file_if_exists(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
  // Where the caller needs the file, not found is an error like any other.
  EXPECT_EQ(read_file(dir_ / "nope").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_file(dir_).error(), "Is a directory (os error 21)");
}

TEST_F(FsTest, AppendCreatesPrivateFileThenAppends) {
  auto log = dir_ / "a.log";
  ASSERT_TRUE(append_to_file(log, "one\n", 0600));
  ASSERT_TRUE(append_to_file(log, "two\n", 0644));
  EXPECT_EQ(*read_file(log), "one\ntwo\n");
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the mode applies only when the file is made
  // A missing folder is made, the user's alone.
  ASSERT_TRUE(append_to_file(dir_ / "missing" / "a.log", "x", 0600));
  ASSERT_EQ(stat((dir_ / "missing").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(append_to_file(dir_ / "a.log" / "b.log", "x", 0600).error(), "Not a directory (os error 20)");
}

// What stands at a log's name instead of its own file is replaced, never written to or waited on;
// a folder there is left alone.
TEST_F(FsTest, AppendReplacesWhatIsNoFileOfItsOwnAtTheName) {
  using Kind = ReplacedEntry::Kind;
  ASSERT_TRUE(write_file_atomic(dir_ / "outside", "kept", 0644));
  struct Case {
    std::string name;
    Kind kind;
    std::string detail;
  };
  ASSERT_EQ(::symlink((dir_ / "outside").c_str(), (dir_ / "link.log").c_str()), 0);
  ASSERT_EQ(::link((dir_ / "outside").c_str(), (dir_ / "hard.log").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir_ / "fifo.log").c_str(), 0600), 0);
  const Case cases[] = {
      {"link.log", Kind::SymbolicLink, "found=symbolic_link target=" + debug_quoted((dir_ / "outside").string())},
      {"hard.log", Kind::HardLink, "found=hard_link names=2"},
      {"fifo.log", Kind::Fifo, "found=fifo"},
  };
  for (const Case& c : cases) {
    auto appended = append_to_file(dir_ / c.name, "line\n", 0600);
    ASSERT_TRUE(appended) << c.name << ": " << appended.error();
    ASSERT_TRUE(appended->has_value()) << c.name;
    EXPECT_EQ((*appended)->kind, c.kind) << c.name;
    EXPECT_EQ(replaced_entry_detail(**appended), c.detail);
    EXPECT_EQ(*read_file(dir_ / c.name), "line\n") << c.name;
    struct stat st {};
    ASSERT_EQ(::lstat((dir_ / c.name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_mode & 0777) == 0600) << c.name;
    // Appended to now as the log's own file.
    auto again = append_to_file(dir_ / c.name, "more\n", 0600);
    ASSERT_TRUE(again && !again->has_value()) << c.name;
  }
  EXPECT_EQ(*read_file(dir_ / "outside"), "kept");
  struct stat outside {};
  ASSERT_EQ(::stat((dir_ / "outside").c_str(), &outside), 0);
  EXPECT_EQ(outside.st_mode & 07777, 0644u);
  std::filesystem::create_directory(dir_ / "folder.log");
  EXPECT_EQ(append_to_file(dir_ / "folder.log", "x", 0600).error(), os_error_text(EISDIR));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "folder.log"));
}

// Watches the folder syncs of the code under test: which folders, what the watched file held at
// that moment, and the errno each sync is to answer.
class FolderSyncs {
 public:
  FolderSyncs() {
    folders.clear();
    seen.clear();
    answer = 0;
    watched.clear();
    set_folder_sync_hook(&record);
  }
  ~FolderSyncs() { set_folder_sync_hook(nullptr); }

  static inline std::vector<std::filesystem::path> folders;
  static inline std::vector<std::string> seen;  // the watched file's content at each sync
  static inline int answer = 0;
  static inline std::filesystem::path watched;

 private:
  static int record(const std::filesystem::path& folder) {
    folders.push_back(folder);
    auto content = read_file_if_exists(watched);
    seen.push_back(content && *content ? **content : "<none>");
    return answer;
  }
};

TEST_F(FsTest, AtomicWriteSyncsTheFolderAfterTheRename) {
  auto target = dir_ / "a.json";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  FolderSyncs syncs;
  syncs.watched = target;
  ASSERT_TRUE(write_file_atomic(target, "second"));
  EXPECT_EQ(syncs.folders, std::vector<std::filesystem::path>{dir_});
  EXPECT_EQ(syncs.seen, std::vector<std::string>{"second"});  // the rename came first
}

TEST_F(FsTest, CreateNewSyncsTheFolderAfterTheLink) {
  auto target = dir_ / "seed";
  FolderSyncs syncs;
  syncs.watched = target;
  ASSERT_TRUE(create_new_file(target, "one", 0600));
  EXPECT_EQ(syncs.folders, std::vector<std::filesystem::path>{dir_});
  EXPECT_EQ(syncs.seen, std::vector<std::string>{"one"});
  // A taken name changes nothing, so there is nothing to sync.
  EXPECT_FALSE(create_new_file(target, "two", 0600));
  EXPECT_EQ(syncs.folders.size(), 1u);
}

// The rename is done when the folder fails to sync: reporting a failure then would make callers
// do the change again (a save would append its history twice), so it is logged instead.
TEST_F(FsTest, AFailedFolderSyncAfterTheChangeIsLoggedAndTheChangeCounts) {
  test::TempHome home;
  auto target = dir_ / "a.json";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  auto held = HeldFolder::open_or_make(dir_);
  ASSERT_TRUE(held) << held.error();
  FolderSyncs syncs;
  for (int err : {EACCES, EIO, ENOENT, EINVAL, ENOTSUP}) {
    syncs.answer = err;
    const std::string data = "after " + std::to_string(err);
    EXPECT_TRUE(write_file_atomic(target, data)) << err;
    EXPECT_EQ(*read_file(target), data);
    EXPECT_TRUE(create_new_file(dir_ / ("new-" + std::to_string(err)), "x", 0600)) << err;
    EXPECT_TRUE(held->rename_within("new-" + std::to_string(err), "moved-" + std::to_string(err)));
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 6);
  const std::string log = test::slurp(home.debug_log_file());
  // EINVAL and ENOTSUP: the file system cannot sync a folder at all, nothing to log.
  EXPECT_NE(log.find("fs.folder_sync_failed folder=\"" + dir_.string() + "\" reason=\"Permission denied (os error 13)\""),
            std::string::npos) << log;
  EXPECT_NE(log.find("reason=\"Input/output error (os error 5)\""), std::string::npos) << log;
  EXPECT_EQ(log.find("(os error 22)"), std::string::npos) << log;
}

TEST_F(FsTest, NamesAtTheLimitAreWrittenWhole) {
  // The temporary name is cut to fit (for the second name inside a character); the target keeps
  // its full name.
  for (const std::string& name : {std::string(255, 'n'), std::string(243, 'n') + "\xC3\xA9" + std::string(10, 'n')}) {
    auto target = dir_ / name;
    ASSERT_TRUE(write_file_atomic(target, "one")) << name.size();
    ASSERT_TRUE(write_file_atomic(target, "two"));
    EXPECT_EQ(*read_file(target), "two");
    ASSERT_TRUE(std::filesystem::remove(target));
    ASSERT_TRUE(create_new_file(target, "three", 0600));
    EXPECT_EQ(*read_file(target), "three");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2);
}

TEST_F(FsTest, MoveNeverReplacesAndSyncsBothFolders) {
  auto held = HeldFolder::open_or_make(dir_ / "aside");
  ASSERT_TRUE(held) << held.error();
  ASSERT_TRUE(write_file_atomic(dir_ / "a", "first"));
  ASSERT_TRUE(write_file_atomic(dir_ / "b", "second"));
  FolderSyncs syncs;
  ASSERT_TRUE(held->move_in(dir_ / "a", "a"));
  EXPECT_EQ(syncs.folders, (std::vector<std::filesystem::path>{dir_ / "aside", dir_}));

  bool exists = false;
  Status taken = held->move_in(dir_ / "b", "a", &exists);
  EXPECT_EQ(taken.error(), os_error_text(EEXIST));
  EXPECT_TRUE(exists);
  EXPECT_EQ(*read_file(dir_ / "aside" / "a"), "first");
  EXPECT_EQ(*read_file(dir_ / "b"), "second");
  EXPECT_EQ(held->move_in(dir_ / "gone", "gone").error(), os_error_text(ENOENT));
  EXPECT_EQ(syncs.folders.size(), 2u);  // a move that failed changed nothing to sync
}

TEST_F(FsTest, TextFilesMustBeUtf8) {
  ASSERT_TRUE(write_file_atomic(dir_ / "t", "\xC3\x28"));
  EXPECT_EQ(read_text_file(dir_ / "t").error(), "stream did not contain valid UTF-8");
}

// The mode bits of an entry, not following a link.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
}

// Sets the umask for one test and gives the old one back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST_F(FsTest, NewFilesAndFoldersArePrivateWhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    ScopedUmask scoped(mask);
    const auto top = dir_ / ("umask-" + std::to_string(mask));
    ASSERT_TRUE(create_dirs(top / "a" / "b")) << mask;
    for (const auto& folder : {top, top / "a", top / "a" / "b"}) EXPECT_EQ(mode_of(folder), 0700u) << folder;
    ASSERT_TRUE(write_file_atomic(top / "a" / "record", "x"));
    ASSERT_TRUE(create_new_file(top / "a" / "new", "x", kPrivateFileMode));
    ASSERT_TRUE(append_to_file(top / "a" / "log", "x", kPrivateFileMode));
    for (const char* file : {"record", "new", "log"}) EXPECT_EQ(mode_of(top / "a" / file), 0600u) << file << " " << mask;
    ASSERT_TRUE(append_to_file(top / "a" / "log", "y", kPrivateFileMode));
    EXPECT_EQ(*read_file(top / "a" / "log"), "xy");
  }
  // A folder that exists keeps its mode (the start-up tightens what the program finds).
  std::filesystem::create_directories(dir_ / "open");
  ::chmod((dir_ / "open").c_str(), 0755);
  ASSERT_TRUE(create_dirs(dir_ / "open"));
  EXPECT_EQ(mode_of(dir_ / "open"), 0755u);
  ASSERT_TRUE(write_file_atomic(dir_ / "plain", "x"));
  EXPECT_EQ(create_dirs(dir_ / "plain" / "below").error(), os_error_text(ENOTDIR));
}

// A folder with one entry of each kind a record's name can hold.
class Entries : public FsTest {
 protected:
  Entries() {
    EXPECT_TRUE(write_file_atomic(dir_ / "file", "12345"));
    EXPECT_TRUE(write_file_atomic(dir_ / "other", "12345"));
    EXPECT_TRUE(write_file_atomic(dir_ / "different", "12346"));
    EXPECT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(::mkfifo((dir_ / "fifo2").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir_ / "zero");
    std::filesystem::create_symlink("/dev/zero", dir_ / "zero2");
    std::filesystem::create_symlink("/dev/null", dir_ / "null");
    std::filesystem::create_symlink(dir_ / "file", dir_ / "link-to-file");
    std::filesystem::create_directories(dir_ / "folder");
    std::filesystem::create_directories(dir_ / "folder2");
  }
};

TEST_F(Entries, BoundedReadsTakeOnlyRegularFilesWithinTheBound) {
  using Found = BoundedRead::Found;
  struct Case {
    const char* name;
    size_t bound;
    Found found;
  };
  const Case cases[] = {
      {"file", 5, Found::Bytes},        {"file", 4, Found::TooLarge},   {"missing", 5, Found::Absent},
      {"fifo", 5, Found::NotRegular},   {"zero", 5, Found::NotRegular}, {"link-to-file", 5, Found::NotRegular},
      {"folder", 5, Found::NotRegular},
  };
  for (const Case& c : cases) {
    auto read = read_regular_file_bounded(dir_ / c.name, c.bound);
    ASSERT_TRUE(read) << c.name << ": " << read.error();
    EXPECT_EQ(read->found, c.found) << c.name << " " << c.bound;
    EXPECT_EQ(read->bytes, c.found == Found::Bytes ? "12345" : "") << c.name;
  }
}

TEST_F(Entries, PlainReadsNeverWaitOnAFifoNorReadADevice) {
  // A link to a regular file is still read: a key or a feedback file may be linked in by its user.
  EXPECT_EQ(*read_file(dir_ / "link-to-file"), "12345");
  for (const char* name : {"fifo", "zero", "null"}) EXPECT_EQ(read_file(dir_ / name).error(), kNotRegularFile) << name;
  EXPECT_EQ(read_text_file_if_exists(dir_ / "fifo").error(), kNotRegularFile);
  EXPECT_EQ(read_file(dir_ / "folder").error(), os_error_text(EISDIR));
}

TEST_F(Entries, SameEntryComparesWhatEachHoldsWithoutFollowing) {
  EXPECT_TRUE(write_file_atomic(dir_ / "longer", "123456"));
  const std::tuple<const char*, const char*, size_t, bool> cases[] = {
      {"file", "other", 5, true},       {"file", "different", 5, false}, {"fifo", "fifo2", 5, true},
      {"zero", "zero2", 5, true},       {"zero", "null", 5, false},      {"file", "link-to-file", 5, false},
      {"folder", "folder2", 5, false},  {"fifo", "file", 5, false},      {"file", "longer", 6, false},
      // Over the bound, the same bytes are never read to tell: they count as different.
      {"file", "other", 4, false},
  };
  const auto held = HeldFolder::open_or_make(dir_);
  ASSERT_TRUE(held) << held.error();
  for (const auto& [a, b, bound, same] : cases) {
    // By path, and through the held folder.
    const std::string pa = (dir_ / a).string(), pb = (dir_ / b).string(), na = a, nb = b;
    for (const auto& [ea, eb] : {std::pair{EntryAt{AT_FDCWD, pa.c_str()}, EntryAt{AT_FDCWD, pb.c_str()}},
                                 std::pair{held->entry(na), held->entry(nb)}}) {
      auto answer = same_entry(ea, eb, bound);
      ASSERT_TRUE(answer) << a << " " << b << ": " << answer.error();
      EXPECT_EQ(*answer, same) << a << " " << b << " " << bound;
    }
  }
  const std::string missing = "missing";
  EXPECT_EQ(same_entry(held->entry("file"), held->entry(missing), 5).error(), os_error_text(ENOENT));
}

TEST_F(Entries, AHeldFolderIsNeverReachedThroughALink) {
  std::filesystem::create_directories(dir_ / "elsewhere");
  std::filesystem::create_directory_symlink(dir_ / "elsewhere", dir_ / "linked");
  EXPECT_EQ(HeldFolder::open_or_make(dir_ / "linked").error(), kFolderIsALink);
  EXPECT_EQ(HeldFolder::open_or_make(dir_ / "file").error(), os_error_text(ENOTDIR));
  EXPECT_EQ(HeldFolder::open_or_make(dir_ / "missing" / "below").error(), os_error_text(ENOENT));

  auto held = HeldFolder::open_or_make(dir_ / "aside");
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(mode_of(dir_ / "aside"), 0700u);
  // Links and FIFOs move as what they are.
  ASSERT_TRUE(held->move_in(dir_ / "zero", "zero"));
  ASSERT_TRUE(held->move_in(dir_ / "fifo", "fifo"));
  EXPECT_EQ(std::filesystem::read_symlink(dir_ / "aside" / "zero"), "/dev/zero");
  EXPECT_TRUE(S_ISFIFO((*held->look("fifo"))->st_mode));
  EXPECT_FALSE(held->look("none")->has_value());
  bool exists = false;
  EXPECT_EQ(held->move_in(dir_ / "fifo2", "fifo", &exists).error(), os_error_text(EEXIST));
  EXPECT_TRUE(exists);
  ASSERT_TRUE(held->rename_within("fifo", "renamed"));
  ASSERT_TRUE(held->move_out("renamed", dir_ / "back"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir_ / "back"));
  ASSERT_TRUE(held->remove("zero"));
  ASSERT_TRUE(held->remove("zero"));  // already gone
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "aside"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "elsewhere"));

  // Its path changed to a link elsewhere, the held folder's entries are still what is compared.
  ASSERT_TRUE(held->move_in(dir_ / "file", "kept"));
  std::filesystem::rename(dir_ / "aside", dir_ / "aside-moved");
  ASSERT_TRUE(write_file_atomic(dir_ / "elsewhere" / "kept", "other"));
  std::filesystem::create_directory_symlink(dir_ / "elsewhere", dir_ / "aside");
  const std::string kept = "kept", other = (dir_ / "other").string();
  auto same = same_entry(held->entry(kept), EntryAt{AT_FDCWD, other.c_str()}, 5);
  ASSERT_TRUE(same) << same.error();
  EXPECT_TRUE(*same);  // "12345", as the file moved in; the link's "kept" holds "other"
}

TEST(Utf8, PrefixEndsOnACharacterBoundary) {
  const std::string text = "ab\xC3\xA9\xF0\x9F\x98\x80";  // a, b, two bytes, four bytes
  const std::pair<size_t, std::string_view> cases[] = {
      {0, ""}, {2, "ab"}, {3, "ab"}, {4, "ab\xC3\xA9"}, {5, "ab\xC3\xA9"}, {7, "ab\xC3\xA9"}, {8, text}, {50, text},
  };
  for (const auto& [max, prefix] : cases) EXPECT_EQ(utf8_prefix(text, max), prefix) << max;
}

TEST(Utf8, Validation) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
  for (const char* bad : {"\xC3\x28", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

}  // namespace
}  // namespace pw

namespace pw {
namespace {

TEST(ReadTextFileIfExists, NoneUtf8CheckedOrText) {
  char tmpl[] = "/tmp/pw-textif-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  EXPECT_FALSE(read_text_file_if_exists(dir / "none")->has_value());
  ASSERT_TRUE(write_file_atomic(dir / "bad", "\xC3\x28"));
  EXPECT_EQ(read_text_file_if_exists(dir / "bad").error(), "stream did not contain valid UTF-8");
  ASSERT_TRUE(write_file_atomic(dir / "ok", "caf\xC3\xA9"));
  EXPECT_EQ(read_text_file_if_exists(dir / "ok")->value(), "caf\xC3\xA9");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pw
