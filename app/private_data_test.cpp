/*
 * Checks that the private places cover every folder the program makes in its data directory. It
 * also checks that neither the start-up tightening, the log writers nor the key store changes
 * anything outside through a symbolic link or a hard link. Each link case starts from a fresh home
 * with the user's notes and a group folder outside, plants one link and runs one operation. It
 * then compares a snapshot of the outside tree and searches the debug log for expected lines.
 */
#include "app/private_data.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "base/app_dirs.h"
#include "base/debug_log.h"
#include "base/fs.h"
#include "base/private_files.h"
#include "base/test_support.h"
#include "documents/key_store.h"
#include "platform/windows/tools/standin_state.h"

namespace pw::app {
namespace {

namespace fs = std::filesystem;

// A folder the program makes at the top of its data but leaves out of the places would stay open to
// other accounts for ever.
TEST(PrivateData, EveryFolderTheProgramMakesInItsDataIsTightenedWithItsContents) {
  test::TempHome home;
  ASSERT_TRUE(ensure_app_dirs(home.app_dir()).ok());
  student_debug_log("test.line");  // makes the log's folder
  const fs::path engine = home.path() / "engine-storage";
  // The engine folder need not exist; the places only name it.
  const auto places = program_data_places(home.paths(), {engine});

  std::set<fs::path> with_contents, alone;
  // Splits the places into those tightened with their contents and those tightened alone.
  for (const PrivatePlace& place : places) (place.with_contents ? with_contents : alone).insert(place.path);
  EXPECT_TRUE(alone.count(home.app_dir()));  // the folder itself: it may be one of the user's own
  size_t made = 0;
  // Every entry at the top of the data directory must be listed with its contents, so a new folder
  // the program starts making there fails this check.
  for (const auto& entry : fs::directory_iterator(home.app_dir())) {
    ++made;
    EXPECT_TRUE(with_contents.count(entry.path())) << entry.path();
  }
  EXPECT_EQ(made, 3u);  // the store's, the live sessions' and the log's
  EXPECT_TRUE(with_contents.count(home.key_folder()));
  EXPECT_TRUE(with_contents.count(engine));
}

// Every entry below a folder, not followed: its mode and its bytes (a link: its target).
std::map<fs::path, std::pair<mode_t, std::string>> snapshot(const fs::path& top) {
  std::map<fs::path, std::pair<mode_t, std::string>> out;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    struct stat st {};
    // lstat reports the entry itself, so a link is compared by its target text, a regular file by
    // mode and bytes, and anything else by mode alone.
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0) << entry.path();
    std::string bytes;
    if (S_ISLNK(st.st_mode)) bytes = fs::read_symlink(entry.path()).string();
    else if (S_ISREG(st.st_mode)) bytes = read_file(entry.path()).value();
    out[entry.path()] = {st.st_mode, std::move(bytes)};
  }
  return out;
}

// One way a name in the program's folders can lead outside: plant makes it, run performs the
// operation, and logged lists the expected debug lines. %APP% and %KEYS% are replaced too, by the
// data and key folders.
struct LinkCase {
  std::string name;
  std::function<void(const test::TempHome&, const fs::path& outside)> plant;
  std::function<void(const test::TempHome&)> run;
  std::vector<std::string> logged;  // what the debug log must then hold, "%OUT%" standing for the outside folder
};

// Links and second names that lead from the program's folders to a user's files elsewhere: the logs
// write through none of them, the start-up tightening changes none of them, and the key store keeps
// no key in a folder that is not its own. Nothing outside changes, by content or by mode.
TEST(PrivateData, NothingOutsideTheDataFoldersChangesThroughALinkOrASecondName) {
  // The start-up tightening over the program's places, with no engine storage.
  const auto tighten = [](const test::TempHome& home) {
    tighten_private_places_and_log(program_data_places(home.paths(), {}));
  };
  // Appends one entry to the windows-standin tool log and must succeed even with something planted
  // there.
  const auto tool_log = [](const test::TempHome& home) {
    ASSERT_TRUE(platform::standin::append_tool_log(home.app_dir() / "windows-standin", "reg", {"query", "HKCU\\x"}));
  };
  const auto debug_line = [](const test::TempHome&) { student_debug_log("test.line", "after"); };
  // Creates a folder under the data directory and returns the path of a name in it for a link to
  // take.
  const auto in_app = [](const test::TempHome& home, const std::string& folder, const std::string& name) {
    EXPECT_TRUE(create_dirs(home.app_dir() / folder));
    return home.app_dir() / folder / name;
  };
  // Each case plants a symbolic link, or a second name of the outside notes, where a log, lock,
  // document or key folder goes. The log writers report the entry replaced, and the tightening
  // reports what it left as is.
  const std::vector<LinkCase> cases = {
      {"a symbolic link at the debug log's name",
       [&](const test::TempHome& h, const fs::path& out) { fs::create_symlink(out / "notes.txt", in_app(h, "logs", "student-debug.log")); },
       debug_line, {"test.line after", R"(debug_log.entry_replaced path="%APP%/logs/student-debug.log" found=symbolic_link target="%OUT%/notes.txt")"}},
      {"a second name of a user's file at the debug log's name",
       [&](const test::TempHome& h, const fs::path& out) { fs::create_hard_link(out / "notes.txt", in_app(h, "logs", "student-debug.log")); },
       debug_line, {"test.line after", R"(debug_log.entry_replaced path="%APP%/logs/student-debug.log" found=hard_link names=2)"}},
      {"a symbolic link at the tool log's name",
       [&](const test::TempHome& h, const fs::path& out) { fs::create_symlink(out / "notes.txt", in_app(h, "windows-standin", "tool-log.txt")); },
       tool_log, {R"(standin_tool.log_entry_replaced path="%APP%/windows-standin/tool-log.txt" found=symbolic_link target="%OUT%/notes.txt")"}},
      {"a second name of a user's file at the tool log's name",
       [&](const test::TempHome& h, const fs::path& out) { fs::create_hard_link(out / "notes.txt", in_app(h, "windows-standin", "tool-log.txt")); },
       tool_log, {R"(standin_tool.log_entry_replaced path="%APP%/windows-standin/tool-log.txt" found=hard_link names=2)"}},
      {"the logs' folder a symbolic link to a shared folder",
       [&](const test::TempHome& h, const fs::path& out) { fs::create_directory_symlink(out / "shared", h.app_dir() / "logs"); },
       debug_line, {"test.line after", R"(debug_log.entry_replaced path="%APP%/logs" found=symbolic_link target="%OUT%/shared")"}},
      {"the stand-in's folder a symbolic link to a shared folder, its lock taken as the tools take it",
       [&](const test::TempHome& h, const fs::path& out) {
         fs::create_directories(h.app_dir());
         fs::create_directory_symlink(out / "shared", h.app_dir() / "windows-standin");
       },
       [&](const test::TempHome& h) {
         // The lock is taken before the log is written; the expected line reports the folder entry
         // itself replaced.
         auto lock = platform::standin::StateLock::take(h.app_dir() / "windows-standin");
         ASSERT_TRUE(lock) << lock.error();
         tool_log(h);
       },
       {R"(standin_tool.entry_replaced path="%APP%/windows-standin" found=symbolic_link target="%OUT%/shared")"}},
      {"a symbolic link at the stand-in's lock file's name",
       [&](const test::TempHome& h, const fs::path& out) { fs::create_symlink(out / "lock", in_app(h, "windows-standin", ".lock")); },
       [&](const test::TempHome& h) { ASSERT_TRUE(platform::standin::StateLock::take(h.app_dir() / "windows-standin")); },
       {}},
      {"a second name of a user's file among the documents",
       [&](const test::TempHome& h, const fs::path& out) { fs::create_hard_link(out / "notes.txt", in_app(h, "student/documents", "a1.pwe")); },
       tighten, {R"(files.left_as_is path="%APP%/student/documents/a1.pwe" names=2)"}},
      {"a second name of a user's file in the logs' folder",
       [&](const test::TempHome& h, const fs::path& out) { fs::create_hard_link(out / "notes.txt", in_app(h, "logs", "old.log")); },
       tighten, {R"(files.left_as_is path="%APP%/logs/old.log" names=2)"}},
      {"a symbolic link among the documents",
       [&](const test::TempHome& h, const fs::path& out) { fs::create_symlink(out / "notes.txt", in_app(h, "student/documents", "a1.pwe")); },
       tighten, {}},
      {"a symbolic link to a shared folder among the logs",
       [&](const test::TempHome& h, const fs::path& out) { fs::create_directory_symlink(out / "shared", in_app(h, "logs", "shared")); },
       tighten, {R"(files.left_as_is path="%APP%/logs/shared" link_target="%OUT%/shared")"}},
      {"a key folder that is a symbolic link to a shared folder",
       [&](const test::TempHome& h, const fs::path& out) {
         fs::create_directories(h.key_folder().parent_path());
         fs::create_symlink(out / "shared", h.key_folder());
       },
       [&](const test::TempHome& h) {
         // The tightening leaves the linked key folder as is. The key store then refuses both to
         // hand out a signing key and to derive a document key.
         tighten(h);
         documents::KeyStore keys(h.paths().key_folder);
         auto key = keys.get_signing_key();
         ASSERT_FALSE(key);
         EXPECT_EQ(key.error(), "The signing key folder " + h.key_folder().string() +
                                    " is a symbolic link; the key is kept only in a folder of your own.");
         EXPECT_FALSE(keys.derive_document_key());
       },
       {R"(files.left_as_is path="%KEYS%" link_target="%OUT%/shared")"}},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home for each case, so nothing planted carries over.
    test::TempHome home;
    const fs::path outside = home.path() / "outside";
    fs::create_directories(outside / "shared");
    // The outside files are readable by others, so any tightening through a link would show as a
    // changed mode.
    ASSERT_TRUE(write_file_atomic(outside / "notes.txt", "the user's own notes\n", 0644));
    ASSERT_EQ(::chmod((outside / "shared").c_str(), 02775), 0);  // a group's folder, new files its group's
    ASSERT_TRUE(write_file_atomic(outside / "shared" / "theirs.txt", "a classmate's file\n", 0664));
    // The program's own file beside them, left open, is still closed.
    ASSERT_TRUE(write_file_atomic(in_app(home, "student/documents", "own.pwe"), "x", 0644));
    c.plant(home, outside);
    // Taken after planting, so only what the run does is compared.
    const auto before = snapshot(outside);

    c.run(home);

    EXPECT_EQ(snapshot(outside), before);
    auto read = read_file(home.debug_log_file());
    // A missing debug log reads as empty, so any expected line then fails the search.
    const std::string log = read ? *read : "";
    // want is a copy, so each placeholder can be replaced at every occurrence; for example,
    // %OUT%/notes.txt becomes the outside folder's path followed by /notes.txt.
    for (std::string want : c.logged) {
      for (auto [from, to] : {std::pair<std::string, std::string>{"%OUT%", outside.string()}, {"%APP%", home.app_dir().string()},
                                {"%KEYS%", home.key_folder().string()}}) {
        for (size_t at; (at = want.find(from)) != std::string::npos;) want.replace(at, from.size(), to);
      }
      // An expected line must appear whole: after a space and ending at a newline.
      EXPECT_NE(log.find(" " + want + "\n"), std::string::npos) << want << "\n" << log;
    }
    // What the logs now write to is a file of their own.
    for (const fs::path& file : {home.debug_log_file(), home.app_dir() / "windows-standin" / "tool-log.txt"}) {
      struct stat st {};
      // A log not written in this case is skipped; one that exists must be a regular file with a
      // single name and mode 0600.
      if (::lstat(file.c_str(), &st) != 0) continue;
      EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_mode & 0777) == 0600) << file;
    }
  }
}

// The tightening still closes the program's own files; only what other names reach is left.
TEST(PrivateData, TheTighteningClosesTheProgramsOwnFilesBesideASharedOne) {
  test::TempHome home;
  ASSERT_TRUE(ensure_app_dirs(home.app_dir()).ok());
  const fs::path docs = home.app_dir() / "student" / "documents";
  ASSERT_TRUE(write_file_atomic(docs / "own.pwe", "x", 0644));
  ASSERT_TRUE(write_file_atomic(home.path() / "notes.txt", "y", 0644));
  // shared.pwe becomes a second name of the outside notes, so that file has two names.
  fs::create_hard_link(home.path() / "notes.txt", docs / "shared.pwe");
  // The tightening reports what it left: here only shared.pwe, with its two names.
  const Tightening t = tighten_private_places(program_data_places(home.paths(), {}));
  // The program's own document goes from 0644 to owner read and write, while the outside notes
  // keep 0644.
  EXPECT_EQ(fs::status(docs / "own.pwe").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(home.path() / "notes.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(t.left.size(), 1u);
  EXPECT_EQ(t.left[0].path, docs / "shared.pwe");
  EXPECT_EQ(t.left[0].names, 2u);
}

}  // namespace
}  // namespace pw::app
