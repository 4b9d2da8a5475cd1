/*
 * Exercises the workflow store, which keeps each record in its own file under the app folder: it
 * names files from slugs of record fields, moves a file when its name changes, and adds a suffix
 * when two records slug alike. Entries it cannot use (broken text, wrong shape, links, FIFOs,
 * folders, files over the size bound) go to a "damaged" folder beside them, keeping at most five
 * copies of a name and logging each once. Documents of removed assignments go to "removed". Most
 * tests use the TempAppDir fixture, whose root, workspace and home are shared by each test body.
 */
#include "workflow/store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>
#include <thread>

#include "base/app_dirs.h"
#include "base/debug_log.h"
#include "base/fs.h"
#include "tests/service/teacher_service.h"
#include "workflow/request_commands.h"
#include "workflow/session_commands.h"
#include "workflow/set_aside.h"
#include "workflow/test_support.h"

namespace pw::workflow {
namespace {

namespace fs = std::filesystem;
using records::Assignment;
using records::Classroom;
using records::ClassroomMembership;

using support::file_names;
using support::slurp;

// Within this anonymous namespace the fixture's name hides workflow::Store, which is why the store
// type is written out as workflow::Store where a test needs it.
class Store : public support::TempAppDir {};

// Each accessor resolves under the override root, but ensure_app_dirs creates only some of them:
// "reference-pdfs" is never made, as the last expectation shows.
TEST_F(Store, FoldersLieDirectlyInTheOverrideFolder) {
  ASSERT_TRUE(ensure_app_dirs(root).ok());
  EXPECT_EQ(*workspace.store.classrooms_dir(), root / "student" / "classrooms");
  EXPECT_EQ(*workspace.store.assignments_dir(), root / "student" / "assignments");
  EXPECT_EQ(*workspace.store.documents_dir(), root / "student" / "documents");
  EXPECT_EQ(*workspace.store.reference_pdfs_dir(), root / "student" / "reference-pdfs");
  EXPECT_EQ(*workspace.store.live_sessions_dir(), root / "live-sessions");
  EXPECT_EQ(file_names(root), (std::set<std::string>{"live-sessions", "student"}));
  EXPECT_EQ(file_names(root / "student"), (std::set<std::string>{"assignments", "classrooms", "documents"}));
}

// The cases show the rules: ASCII letters are lowercased, ASCII letters and digits stay, and every
// other character, a multi-byte one counted once, becomes a hyphen. Leading and trailing hyphens
// are then dropped, but inner runs are kept. "Period 3: Biology!" becomes "period-3--biology": ":
// " gives two hyphens, the edge spaces and "!" vanish.
TEST(FileNameSlug, FollowsTheSlugRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"Algebra II", "algebra-ii"},
      {"  Period 3: Biology!  ", "period-3--biology"},
      {"Émile Zoë", "mile-zo"},
      {"Unit 1 — Essay", "unit-1---essay"},
      {"???", ""},
      {"snake_case-Name", "snake-case-name"},
      {"AB12-CD", "ab12-cd"},
      {"日本", ""},
      {"x😀y", "x-y"},
  };
  // Streaming the input into the expectation names the failing case in the test output.
  for (const auto& [in, out] : cases) EXPECT_EQ(file_name_slug(in), out) << in;
}

TEST(FileNames, JoinTwoSlugsWithAHyphenAlways) {
  EXPECT_EQ(classroom_file_name(support::classroom("c1", "Biology", "AB12-CD")), "biology-ab12-cd.pwc");
  EXPECT_EQ(classroom_file_name(support::classroom("c1", "???", "!!")), "-.pwc");
  EXPECT_EQ(membership_file_name(support::membership("c1", "Biology", "Ana María")), "biology-ana-mar-a.json");
  EXPECT_EQ(assignment_file_name(support::assignment("a1", "Essay 2", "English 10")), "english-10-essay-2.pwa");
  EXPECT_EQ(live_session_file_name("Ana", "a:1"), "ana-a-1.json");
  // Very long titles still give a name the file system accepts.
  EXPECT_LE(assignment_file_name(support::assignment("a1", std::string(400, 'x'), "c")).size(), 255u);
}

// A store built from an error holds no folder, and each operation, reads and removals included,
// returns that error text unchanged rather than touching the disk.
TEST(StoreWithoutAFolder, EveryOperationFailsWithTheReason) {
  const workflow::Store store(error("no home folder"));
  const std::string reason = "no home folder";
  EXPECT_EQ(store.save_classroom(support::classroom("c1", "Bio", "J")).error(), reason);
  EXPECT_EQ(store.save_assignment(support::assignment("a1", "Essay", "English")).error(), reason);
  EXPECT_EQ(store.save_membership(support::membership("c1", "Bio", "Ana")).error(), reason);
  EXPECT_EQ(store.list_assignments().error(), reason);
  EXPECT_EQ(store.list_memberships().error(), reason);
  EXPECT_EQ(store.remove_classroom_files("c1").error(), reason);
  EXPECT_EQ(store.prune_classroom_assignments("c1", {}).error(), reason);
  EXPECT_EQ(store.document_file_path("a1").error(), reason);
}

// Accepted ids may hold inner or trailing dots and non-ASCII letters. Rejected ones are empty, "."
// or "..", or contain either slash, a character some file systems forbid, or a control character,
// including DEL and U+0085.
TEST(DocumentFiles, OnlyASingleSafeComponentNamesAFile) {
  const std::pair<std::string, bool> cases[] = {
      {"a1", true},  {"Essay 1.final", true}, {"", false},      {".", false},      {"..", false},
      {"a/b", false}, {"a\\b", false},        {"a:b", false},   {"a<b", false},    {"a>b", false},
      {"a\"b", false}, {"a|b", false},        {"a?b", false},   {"a*b", false},    {"a\nb", false},
      {"a\x7f", false}, {"a\u0085b", false},  {"é...", true},
  };
  for (const auto& [id, safe] : cases) EXPECT_EQ(is_single_file_name_component(id), safe) << id;
}

// The result has two layers: a failed status only when the store itself has no folder, and an
// empty optional when the id cannot be a file name. Callers must check both.
TEST_F(Store, DocumentPathIsTheIdInTheDocumentsFolder) {
  auto p = workspace.store.document_file_path("a1");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(**p, root / "student" / "documents" / "a1.pwe");
  // An id with a separator gives a successful result holding no path, so nothing outside the
  // documents folder is ever named.
  EXPECT_FALSE(workspace.store.document_file_path("../a1")->has_value());
}

// 251 bytes plus ".pwe" is exactly 255, the largest name kept as is. Any longer id must be turned
// into another name that still fits, and names must stay distinct.
TEST_F(Store, DocumentNamesOfLongIdsFitAndKeepApart) {
  const std::string at_limit(251, 'x'), long_id(300, 'a');
  std::string multi_byte;
  for (int i = 0; i < 100; ++i) multi_byte += "\xE2\x82\xAC";  // 300 bytes
  struct Case {
    std::string id;
    bool unchanged;
  };
  const Case cases[] = {
      {"a1", true}, {at_limit, true}, {at_limit + "y", false}, {long_id, false},
      {long_id.substr(0, 299) + "b", false}, {multi_byte, false},
  };
  std::set<std::string> names;
  for (const Case& c : cases) {
    auto p = workspace.store.document_file_path(c.id);
    ASSERT_TRUE(p.ok() && p->has_value()) << c.id;
    const fs::path& path = **p;
    EXPECT_EQ(path.parent_path(), root / "student" / "documents");
    const std::string name = path.filename().string();
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(name.ends_with(".pwe"));
    // A true "unchanged" means the file is exactly the id plus ".pwe"; false means the store
    // derived another name.
    EXPECT_EQ(name == c.id + ".pwe", c.unchanged) << name;
    names.insert(name);
  }
  // All six names differ, so two 300-byte ids that share their first 299 bytes do not meet in one
  // file.
  EXPECT_EQ(names.size(), std::size(cases));
}

// Removing a classroom's assignments moves each document into student/removed. With a 300-byte id
// the set-aside name must also stay within 255 bytes.
TEST_F(Store, DocumentsOfLongIdsAreSetAsideUnderNamesThatFit) {
  ASSERT_TRUE(ensure_app_dirs(root).ok());
  const std::string id(300, 'a');
  const fs::path removed = root / "student" / "removed";
  const fs::path document = **workspace.store.document_file_path(id);
  // Each round saves the record again because removing the classroom's assignments deletes it.
  for (const std::string text : {"first", "second"}) {
    ASSERT_TRUE(workspace.store.save_assignment(support::assignment(id, "Long", "c", "c1")).ok());
    ASSERT_TRUE(write_file_atomic(document, text).ok());
    ASSERT_TRUE(workspace.store.remove_classroom_assignments("c1").ok());
  }
  const auto aside = file_names(removed);
  ASSERT_EQ(aside.size(), 2u);
  std::set<std::string> contents;
  for (const auto& name : aside) {
    EXPECT_LE(name.size(), 255u);
    contents.insert(slurp(removed / name));
  }
  EXPECT_EQ(contents, (std::set<std::string>{"first", "second"}));
  // The first copy keeps the document's own shortened name, so only the second needed another.
  EXPECT_TRUE(aside.count(document.filename().string()));
}

// Classroom files are found by classroom id: a rename writes the new name and deletes the old
// file, and removal by id finds whichever name is current.
TEST_F(Store, ClassroomRenameReplacesItsFile) {
  Classroom c = support::classroom("c1", "Biology", "AB12-CD");
  ASSERT_TRUE(workspace.store.save_classroom(c).ok());  // creates the folder
  const fs::path dir = root / "student" / "classrooms";
  EXPECT_EQ(file_names(dir), (std::set<std::string>{"biology-ab12-cd.pwc"}));
  EXPECT_EQ(slurp(dir / "biology-ab12-cd.pwc"), records::serialize_classroom_file(c));
  // The classroom file ends without a trailing newline; it is the serializer's output byte for
  // byte.
  EXPECT_NE(slurp(dir / "biology-ab12-cd.pwc").back(), '\n');

  c.name = "Biology 2";
  ASSERT_TRUE(workspace.store.save_classroom(c).ok());
  EXPECT_EQ(file_names(dir), (std::set<std::string>{"biology-2-ab12-cd.pwc"}));
  EXPECT_EQ(slurp(dir / "biology-2-ab12-cd.pwc"), records::serialize_classroom_file(c));

  ASSERT_TRUE(workspace.store.remove_classroom_files("c1").ok());
  EXPECT_TRUE(file_names(dir).empty());
}

// Unlike save_classroom, saving a membership does not create the folder and reports the OS error.
// Listing and removing treat the missing folder as empty.
TEST_F(Store, MembershipsAreWrittenUnderTheirOwnNameOnly) {
  const fs::path dir = root / "student" / "classrooms";
  // Without the folder: nothing listed, nothing to remove, but no write either.
  EXPECT_TRUE(workspace.store.list_memberships()->empty());
  EXPECT_TRUE(workspace.store.remove_membership_files("c1").ok());
  auto missing = workspace.store.save_membership(support::membership("c1", "Biology", "Ana"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  ASSERT_TRUE(ensure_app_dirs(root).ok());
  ASSERT_TRUE(workspace.store.save_membership(support::membership("c1", "Biology", "Ana")).ok());
  ASSERT_TRUE(workspace.store.save_membership(support::membership("c1", "Biology", "Ana Maria")).ok());
  // Two students of one classroom differ in the second slug, so no suffix is needed.
  EXPECT_EQ(file_names(dir), (std::set<std::string>{"biology-ana.json", "biology-ana-maria.json"}));
  EXPECT_EQ(workspace.store.list_memberships()->size(), 2u);
  EXPECT_EQ(slurp(dir / "biology-ana.json"),
            records::serialize_classroom_membership_file(support::membership("c1", "Biology", "Ana")));

  ASSERT_TRUE(workspace.store.remove_membership_files("c1").ok());
  EXPECT_TRUE(file_names(dir).empty());
}

// Same classroom name, same student, different classroom ids. The second membership gets the
// classroom id's slug as a suffix, and saving it again finds its own file by id rather than taking
// a new name.
TEST_F(Store, MembershipsOfTwoClassroomsWithOneNameBothSurvive) {
  ASSERT_TRUE(ensure_app_dirs(root).ok());
  ASSERT_TRUE(workspace.store.save_membership(support::membership("c1", "English", "Ana")).ok());
  ASSERT_TRUE(workspace.store.save_membership(support::membership("c2", "English", "Ana")).ok());
  ASSERT_TRUE(workspace.store.save_membership(support::membership("c2", "English", "Ana")).ok());  // stays where it is
  EXPECT_EQ(file_names(root / "student" / "classrooms"),
            (std::set<std::string>{"english-ana.json", "english-ana-c2.json"}));
  auto list = workspace.store.list_memberships();
  ASSERT_EQ(list->size(), 2u);
  // The listing carries no fixed order here, so ids are compared as a set.
  std::set<std::string> ids{(*list)[0].classroom_id, (*list)[1].classroom_id};
  EXPECT_EQ(ids, (std::set<std::string>{"c1", "c2"}));

  // Once the usual name is free again, a membership saved again stays in the file it has, so no
  // stale copy of it is left behind.
  ASSERT_TRUE(workspace.store.remove_membership_files("c1").ok());
  auto changed = support::membership("c2", "English", "Ana");
  changed.join_code = "NEW-CODE";
  ASSERT_TRUE(workspace.store.save_membership(changed).ok());
  EXPECT_EQ(file_names(root / "student" / "classrooms"), (std::set<std::string>{"english-ana-c2.json"}));
  ASSERT_EQ(workspace.store.list_memberships()->size(), 1u);
  EXPECT_EQ((*workspace.store.list_memberships())[0].join_code, "NEW-CODE");
}

// "B-2" slugs to "b-2", which becomes the suffix of the second file. Saving the two in reverse
// order proves each record is matched to its existing file by id, not by which name is free first.
TEST_F(Store, AssignmentsWithTheSameNameInOneCourseBothSurvive) {
  const fs::path dir = root / "student" / "assignments";
  Assignment first = support::assignment("a1", "Journal", "English");
  Assignment second = support::assignment("B-2", "Journal", "English");
  ASSERT_TRUE(workspace.store.save_assignments({first, second}).ok());
  EXPECT_EQ(file_names(dir), (std::set<std::string>{"english-journal.pwa", "english-journal-b-2.pwa"}));
  EXPECT_EQ(slurp(dir / "english-journal.pwa"), records::serialize_assignment(first));
  EXPECT_EQ(slurp(dir / "english-journal-b-2.pwa"), records::serialize_assignment(second));

  // Saving either again keeps each in its own file.
  second.prompt = "changed";
  first.prompt = "changed too";
  ASSERT_TRUE(workspace.store.save_assignments({second, first}).ok());
  EXPECT_EQ(file_names(dir), (std::set<std::string>{"english-journal.pwa", "english-journal-b-2.pwa"}));
  EXPECT_EQ(slurp(dir / "english-journal-b-2.pwa"), records::serialize_assignment(second));
  EXPECT_EQ(slurp(dir / "english-journal.pwa"), records::serialize_assignment(first));

  // An id whose slug is taken too falls back to a name derived from the whole id.
  Assignment third = support::assignment("b 2", "Journal", "English");
  ASSERT_TRUE(workspace.store.save_assignment(third).ok());
  EXPECT_EQ(file_names(dir).size(), 3u);
  auto list = workspace.store.list_assignments();
  ASSERT_EQ(list->size(), 3u);
}

// Changing the title renames the file and leaves no copy under the old name.
TEST_F(Store, ARetitledAssignmentMovesToItsNewName) {
  const fs::path dir = root / "student" / "assignments";
  Assignment a = support::assignment("a1", "Draft", "History");
  ASSERT_TRUE(workspace.store.save_assignment(a).ok());
  a.title = "Final";
  ASSERT_TRUE(workspace.store.save_assignments({a}).ok());
  EXPECT_EQ(file_names(dir), (std::set<std::string>{"history-final.pwa"}));
  // An empty batch changes nothing: save_assignments writes what it is given and deletes no record
  // left out of the list.
  ASSERT_TRUE(workspace.store.save_assignments({}).ok());
  EXPECT_EQ(file_names(dir), (std::set<std::string>{"history-final.pwa"}));
}

// How many lines of the debug log hold the text.
size_t log_lines_with(const fs::path& log, const std::string& text) {
  // Counts every occurrence, not lines, starting each new search one byte past the last hit so
  // overlapping hits count too.
  const std::string all = slurp(log);
  size_t count = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
  return count;
}

// Four damaged files are planted after valid records exist: a cut-off record, a record with
// invalid UTF-8, a classroom file that is not JSON, and a membership file of the wrong shape. The
// extension decides which reader judges a file, so ".json" in the classrooms folder is read as a
// membership.
TEST_F(Store, DamagedFilesAreSetAsideAndEveryOperationGoesOn) {
  const fs::path classrooms = root / "student" / "classrooms", assignments = root / "student" / "assignments";
  ASSERT_TRUE(ensure_app_dirs(root).ok());
  ASSERT_TRUE(workspace.store.save_classroom(support::classroom("c1", "Biology", "AB12-CD")).ok());
  ASSERT_TRUE(workspace.store.save_membership(support::membership("c1", "Biology", "Ana")).ok());
  ASSERT_TRUE(workspace.store
                  .save_assignments({support::assignment("a1", "Essay", "English", "c1"),
                                     support::assignment("a2", "Poem", "English", "c1")})
                  .ok());
  struct Damaged {
    fs::path folder;
    std::string name, bytes, reason;
  };
  // Expected reasons reuse the parsers' own error text behind a kind prefix, so the test does not
  // depend on the parser's wording.
  const Damaged damaged[] = {
      {assignments, "garbage.pwa", "{\"id\": 5", "Invalid assignment: " + records::read_assignment_text("{\"id\": 5").error()},
      {assignments, "latin1.pwa", "{\"title\":\"\xe9\"}", "stream did not contain valid UTF-8"},
      {classrooms, "broken.pwc", "not json", "Invalid classroom: " + records::read_classroom_text("not json").error()},
      {classrooms, "broken.json", "[]", "Invalid membership: " + records::read_classroom_membership_text("[]").error()},
  };
  for (const Damaged& d : damaged) pw::test::spit(d.folder / d.name, d.bytes);

  // Each operation that used to stop at the first bad file now succeeds.
  ASSERT_TRUE(workspace.store.save_assignments({support::assignment("a3", "Story", "English", "c1")}).ok());
  // Pruning classroom c1 down to a1 and a3 deletes the a2 record, which is why "Poem" is missing
  // from the titles below.
  ASSERT_TRUE(workspace.store.prune_classroom_assignments("c1", {"a1", "a3"}).ok());
  ASSERT_TRUE(workspace.store.remove_assignment_files("a-none").ok());
  // Renaming the classroom must still find its file by id while walking past the damaged
  // neighbors.
  ASSERT_TRUE(workspace.store.save_classroom(support::classroom("c1", "Biology 2", "AB12-CD")).ok());
  ASSERT_TRUE(workspace.store.remove_membership_files("c-none").ok());
  auto list = workspace.store.list_assignments();
  ASSERT_TRUE(list.ok()) << list.error();
  std::vector<std::string> titles;
  for (const auto& a : *list) titles.push_back(a.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Essay", "Story"}));
  auto memberships = workspace.store.list_memberships();
  ASSERT_TRUE(memberships.ok());
  ASSERT_EQ(memberships->size(), 1u);
  EXPECT_EQ((*memberships)[0].student_name, "Ana");

  // "damaged" is a subfolder of the folder the bad file was in, so each records folder gets its
  // own.
  EXPECT_EQ(file_names(assignments), (std::set<std::string>{"damaged", "english-essay.pwa", "english-story.pwa"}));
  EXPECT_EQ(file_names(classrooms), (std::set<std::string>{"damaged", "biology-2-ab12-cd.pwc", "biology-ana.json"}));
  // Each file is checked in its damaged folder with its bytes unchanged, and its set-aside line
  // appears exactly once although several operations walked the folder after it moved.
  for (const Damaged& d : damaged) {
    EXPECT_EQ(slurp(d.folder / "damaged" / d.name), d.bytes) << d.name;  // moved whole, never deleted
    // Logged once, with where it was and why, though many walks passed the folder.
    const std::string line = "store.damaged_file_set_aside path=\"" + (d.folder / d.name).string() + "\" moved_to=\"" +
                             (d.folder / "damaged" / d.name).string() + "\" reason=" + debug_quoted(d.reason);
    EXPECT_EQ(log_lines_with(home.debug_log_file(), line), 1u) << line;
  }
  // The bare event name counts all set-aside lines: one per damaged file, none for any valid
  // record.
  EXPECT_EQ(log_lines_with(home.debug_log_file(), "store.damaged_file_set_aside"), std::size(damaged));
}

// Two names are tried: a short one, and one already at 255 bytes, whose numbered forms cannot
// simply grow. Each listing must move the planted file and add exactly one entry to "damaged".
TEST_F(Store, ASecondDamagedFileOfTheSameNameNeverReplacesTheFirst) {
  const fs::path dir = root / "student" / "assignments";
  ASSERT_TRUE(workspace.store.save_assignment(support::assignment("a1", "Essay", "English")).ok());
  std::set<std::string> aside;  // what the damaged folder held before
  for (const std::string& name : {std::string("broken.pwa"), std::string(251, 'b') + ".pwa"}) {
    for (const std::string bytes : {"first", "second", "third"}) {
      pw::test::spit(dir / name, bytes);
      ASSERT_TRUE(workspace.store.list_assignments().ok());
      EXPECT_FALSE(fs::exists(dir / name));
      // Comparing with the previous contents isolates the single entry this listing added.
      const auto now = file_names(dir / "damaged");
      std::set<std::string> added;
      for (const auto& n : now) {
        if (!aside.count(n)) added.insert(n);
      }
      ASSERT_EQ(added.size(), 1u) << bytes;
      const std::string& moved = *added.begin();
      EXPECT_LE(moved.size(), 255u);
      EXPECT_EQ(slurp(dir / "damaged" / moved), bytes);
      if (bytes == "first") {
        // Only the first copy of a name keeps it unchanged; later different copies get numbered
        // names.
        EXPECT_EQ(moved, name);
      }
      aside = now;
    }
  }
  // Numbering puts "-N" before the extension, starting at 2, as "broken-2.pwa" shows.
  EXPECT_EQ(slurp(dir / "damaged" / "broken-2.pwa"), "second");
  EXPECT_EQ(slurp(dir / "damaged" / "broken-3.pwa"), "third");
  // Only the valid essay is listed; none of the damaged copies is read back as a record.
  EXPECT_EQ(workspace.store.list_assignments()->size(), 1u);
}

// A corrupt file at the very name a membership is about to be written to is moved aside first, so
// the write neither fails nor destroys those bytes.
TEST_F(Store, ADamagedMembershipUnderTheNameToWriteIsSetAsideFirst) {
  ASSERT_TRUE(ensure_app_dirs(root).ok());
  const fs::path dir = root / "student" / "classrooms";
  pw::test::spit(dir / "biology-ana.json", "\xff");
  const auto m = support::membership("c1", "Biology", "Ana");
  ASSERT_TRUE(workspace.store.save_membership(m).ok());
  EXPECT_EQ(slurp(dir / "biology-ana.json"), records::serialize_classroom_membership_file(m));
  EXPECT_EQ(slurp(dir / "damaged" / "biology-ana.json"), "\xff");
}

// Runs check as an ordinary user: root reads every file whatever its mode. As root, the check runs
// in a child process that takes the uid and gid of "nobody" and owns the test's folder.
bool as_ordinary_user(const fs::path& home, const std::function<bool()>& check) {
  // A process that is not root is already ordinary, so the check runs in place.
  if (::geteuid() != 0) return check();
  constexpr uid_t kNobody = 65534;
  // The check runs in a forked child, so gtest expectations made there would never reach the
  // parent; callers return a bool instead.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // lchown changes links themselves rather than their targets. Ownership moves before privileges
    // are dropped, since an ordinary user could no longer change it.
    for (const auto& e : fs::recursive_directory_iterator(home)) {
      if (::lchown(e.path().c_str(), kNobody, kNobody) != 0) ::_exit(3);
    }
    if (::chown(home.c_str(), kNobody, kNobody) != 0) ::_exit(3);
    // The group is dropped before the user, because after setuid to a non-root id setgid would
    // fail.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  // Waiting again when a signal interrupts keeps a stray signal from reading as a failed check.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file with mode 0 cannot be opened by an ordinary user. That is a read error, not damage: the
// file must stay where it is.
TEST_F(Store, ReadErrorsAreNoDamage) {
  const fs::path dir = root / "student" / "assignments";
  ASSERT_TRUE(workspace.store.save_assignment(support::assignment("a1", "Essay", "English", "c1")).ok());
  pw::test::spit(dir / "locked.pwa", "{}");
  ::chmod((dir / "locked.pwa").c_str(), 0);
  const workflow::Store& store = workspace.store;
  // A file the system cannot read stays where it is and its error is reported, as before.
  const bool held = as_ordinary_user(home.path(), [&] {
    const auto other = support::assignment("a2", "Other", "English");
    const std::string denied = os_error_text(EACCES);
    bool ok = true;
    // Prints each failed fact to stderr and accumulates the result, since this runs in the child
    // process where EXPECT would be lost.
    auto expect = [&](bool fact, const char* what) {
      if (!fact) std::fprintf(stderr, "not so: %s\n", what);
      ok = ok && fact;
    };
    // Save and removal walk the folder to find files by id, so they fail with the access error
    // rather than skip a file that might hold the record.
    expect(store.save_assignments({other}).error() == denied, "a save fails with the read error");
    expect(store.remove_assignment_files("a1").error() == denied, "a removal fails with the read error");
    // Listing skips the unreadable file and still returns the valid essay.
    expect(store.list_assignments()->size() == 1, "a listing passes it over");
    expect(!fs::exists(dir / "damaged"), "nothing is set aside");
    return ok;
  });
  EXPECT_TRUE(held);
}

// What lies at the name the essay would be saved under and must stay there as it is: a damaged
// file that cannot be set aside ("damaged" as something else than a folder of its own, or full), or
// another assignment whose name slugs alike.
enum class AtTheName { DamagedBesideAPlainFile, DamagedBesideALink, DamagedBesideAFullFolder, AnotherAssignment };

// The lockdown as far as opening an assignment asks it.
struct QuietGate : LockdownGate {
  // Reports no block and an active hook, and succeeds at every lockdown step, so opening an
  // assignment reaches the store without being stopped.
  std::optional<std::string> security_block_reason() override { return std::nullopt; }
  bool keyboard_hook_active() const override { return true; }
  std::string input_monitoring_status() const override { return "Software input blocking active"; }
  Status apply_assignment_lockdown(shell::AppHandle&, const records::Assignment*) override { return ok(); }
  void set_lockdown_suspended(bool) override {}
};

// For each obstacle and each writer, the folder is rebuilt and "english-essay.pwa", the essay's
// usual name, holds either unreadable garbage whose "damaged" folder cannot take it or a valid
// record of another assignment. The essay must then be written elsewhere, and the held file must
// stay byte for byte.
TEST_F(Store, WhatCannotBeSetAsideStaysUnreadAndIsNeverWrittenOver) {
  const fs::path dir = root / "student" / "assignments", elsewhere = home.path() / "elsewhere";
  pw::testing::TeacherService service;  // answers an open without an assignment: the local copy is kept
  ASSERT_TRUE(service.start().ok());
  const WorkflowContext ctx{workspace, std::make_shared<QuietGate>(), nullptr, service::ServiceTarget{service.origin()}};
  ASSERT_TRUE(ensure_app_dirs(root).ok());
  ASSERT_TRUE(workspace.store.save_membership(support::membership("c1", "English", "Ana")).ok());
  const auto essay = support::assignment("a1", "Essay", "English", "c1");
  // No classroom id, so pruning c1 never removes it; it only occupies the name the essay would
  // take.
  const auto other = support::assignment("a2", "Essay", "English");  // its usual name is the essay's
  // Every way the store writes an assignment the student has again.
  const std::pair<const char*, std::function<Status()>> writers[] = {
      {"a save", [&] { return workspace.store.save_assignment(essay); }},
      {"an open", [&]() -> Status {
         auto opened = refresh_assignment_from_service(ctx, essay.id, "Ana");
         return opened ? ok() : Status(error(opened.error()));
       }},
      {"an access request", [&] { return record_local_access_request(workspace.store, essay.id, "Ana", "let me in"); }},
      {"a feedback request", [&] { return record_local_feedback_request(workspace.store, essay.id, "Ana", "read it"); }},
  };
  struct Case {
    AtTheName at;
    std::string why;  // the damaged file's reason to stay, as logged
  };
  // The full case plants five copies of the name, the limit of copies a name may have in
  // "damaged".
  const Case cases[] = {
      {AtTheName::DamagedBesideAPlainFile, os_error_text(ENOTDIR)},
      {AtTheName::DamagedBesideALink, std::string(kFolderIsALink)},
      {AtTheName::DamagedBesideAFullFolder, "the folder holds as many copies of the name as it keeps"},
      {AtTheName::AnotherAssignment, ""},
  };
  for (const auto& [at, why] : cases) {
    for (const auto& [what, write] : writers) {
      const std::string label = why + " / " + what;
      // Starting each round from an empty folder keeps one writer's files from deciding the next
      // writer's case.
      fs::remove_all(dir);
      fs::remove_all(elsewhere);
      fs::create_directories(dir);
      fs::create_directories(elsewhere);
      if (at == AtTheName::DamagedBesideAPlainFile) pw::test::spit(dir / "damaged", "a plain file where the folder would go");
      // A link for "damaged" must not be followed: "elsewhere" has to stay empty after every
      // write.
      if (at == AtTheName::DamagedBesideALink) fs::create_directory_symlink(elsewhere, dir / "damaged");
      if (at == AtTheName::DamagedBesideAFullFolder) {
        fs::create_directories(dir / "damaged");
        for (const char* name : {"english-essay.pwa", "english-essay-2.pwa", "english-essay-3.pwa", "english-essay-4.pwa",
                                 "english-essay-5.pwa"})
          pw::test::spit(dir / "damaged" / name, name);
      }
      // In the other-assignment case the held bytes are a valid record of a2; in the others they
      // are garbage that would be set aside if it could.
      const std::string held = at == AtTheName::AnotherAssignment ? records::serialize_assignment(other) : "garbage";
      pw::test::spit(dir / "english-essay.pwa", held);
      // The essay is saved before each writer, so every writer meets an existing record of it.
      ASSERT_TRUE(workspace.store.save_assignment(essay).ok()) << label;
      ASSERT_TRUE(write().ok()) << label;
      ASSERT_TRUE(write().ok()) << label;
      // Pruning with the essay kept must walk past the held file without deleting or rewriting it.
      ASSERT_TRUE(workspace.store.prune_classroom_assignments("c1", {"a1"}).ok()) << label;
      EXPECT_EQ(slurp(dir / "english-essay.pwa"), held) << label;  // never written over
      auto list = workspace.store.list_assignments();
      ASSERT_TRUE(list.ok()) << label;
      std::set<std::string> ids;
      for (const Assignment& a : *list) ids.insert(a.id);
      if (at == AtTheName::AnotherAssignment) {
        EXPECT_EQ(ids, (std::set<std::string>{"a1", "a2"})) << label;
        // The two records of one slug stay apart: the held file keeps a2 and the essay has a
        // suffixed name.
        EXPECT_EQ(file_names(dir).size(), 2u) << label;  // each under its own name
        continue;
      }
      EXPECT_EQ(ids, std::set<std::string>{"a1"}) << label;
      // The folder holds the unmovable file, the "damaged" entry and the essay's own record.
      EXPECT_EQ(file_names(dir).size(), 3u) << label;  // it, "damaged" and the record
      EXPECT_TRUE(fs::is_empty(elsewhere)) << label;
      // Logged once for all those walks.
      EXPECT_EQ(log_lines_with(home.debug_log_file(), "store.damaged_file_left_in_place path=\"" +
                                                          (dir / "english-essay.pwa").string() + "\" why=" + debug_quoted(why)),
                1u)
          << label;
    }
  }
}

// Makes an entry that is no regular file at the path.
using MakeEntry = std::function<void(const fs::path&)>;

// Six entry kinds that are not regular records are planted at names each reader would pick up, and
// each must be moved aside as it is, without being read, followed or copied.
TEST_F(Store, OnlyRegularFilesWithinTheBoundAreReadAndTheRestIsSetAside) {
  ASSERT_TRUE(ensure_app_dirs(root).ok());
  // The link case points at a valid record outside the folders; it must be set aside like the rest
  // and its target left untouched.
  const fs::path outside = home.path() / "outside.pwa";
  ASSERT_TRUE(write_file_atomic(outside, records::serialize_assignment(support::assignment("x", "Outside", "c"))).ok());
  struct Case {
    const char* what;
    MakeEntry make;
    std::string reason;
  };
  const std::string not_regular(kNotRegularFile);
  const Case cases[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, not_regular},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, not_regular},
      {"a link to a record elsewhere", [&](const fs::path& p) { fs::create_symlink(outside, p); }, not_regular},
      {"a dangling link", [](const fs::path& p) { fs::create_symlink("/nowhere/at/all", p); }, not_regular},
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, not_regular},
      {"a file over the bound",
       [](const fs::path& p) {
         pw::test::spit(p, "{}");
         // One byte over kMaxRecordBytes is enough to be refused for size.
         fs::resize_file(p, kMaxRecordBytes + 1);  // sparse: costs no disk
       },
       std::string(kRecordTooLarge)},
  };
  // One entry of each case at a record's name of each kind, met by the operations that read them.
  const std::pair<fs::path, std::string> places[] = {
      {root / "student" / "assignments", ".pwa"},
      {root / "student" / "classrooms", ".pwc"},
      {root / "student" / "classrooms", ".json"},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (const auto& [folder, ext] : places) {
      // A counter gives every entry its own name across all 18 placements; n equal to 1 is the
      // FIFO in the assignments folder.
      const fs::path entry = folder / ("odd-" + std::to_string(++n) + ext);
      c.make(entry);
      struct stat made {};
      // lstat records the entry's own kind, not that of a link's target, to compare with after the
      // move.
      ASSERT_EQ(::lstat(entry.c_str(), &made), 0) << c.what;
      // Together these three calls read every extension: listing reads ".pwa", saving a classroom
      // walks ".pwc" to find its file by id, and listing memberships reads ".json".
      ASSERT_TRUE(workspace.store.list_assignments().ok()) << c.what;
      ASSERT_TRUE(workspace.store.save_classroom(support::classroom("c1", "Bio", "J")).ok()) << c.what;
      ASSERT_TRUE(workspace.store.list_memberships().ok()) << c.what;
      const fs::path aside = folder / "damaged" / entry.filename();
      struct stat moved {};
      ASSERT_EQ(::lstat(aside.c_str(), &moved), 0) << c.what << " " << ext;
      // symlink_status makes a dangling link still count as present, so this checks that nothing
      // at all remains at the old name.
      EXPECT_FALSE(fs::exists(fs::symlink_status(entry))) << c.what << " " << ext;
      // Moved as what it was: the same kind of entry, a link still pointing where it did.
      EXPECT_EQ(moved.st_mode & S_IFMT, made.st_mode & S_IFMT) << c.what;
      if (S_ISLNK(made.st_mode)) {
        // A moved link still has a target of its own, so the link itself was renamed rather than
        // replaced by a copy of what it pointed to.
        EXPECT_NE(fs::read_symlink(aside), fs::path()) << c.what;
      }
      // Matching on the damaged path and reason ties each log line to exactly one entry and its
      // cause.
      EXPECT_EQ(log_lines_with(home.debug_log_file(), "moved_to=\"" + aside.string() + "\" reason=" + debug_quoted(c.reason)), 1u)
          << c.what << " " << ext;
    }
  }
  EXPECT_EQ(read_file(outside).value(), records::serialize_assignment(support::assignment("x", "Outside", "c")));
  // Reading the set-aside FIFO directly fails with the not-regular reason instead of reading from
  // it.
  EXPECT_EQ(read_assignment_file(root / "student" / "assignments" / "damaged" / "odd-1.pwa").error(), not_regular);
}

// Set-aside copies are compared by content. Bytes already kept under the name are dropped with no
// new copy. Different bytes take the next numbered name up to five. Once five are held, a new kind
// stays unread in place, while bytes matching a kept copy are still dropped.
TEST_F(Store, TheDamagedFolderKeepsFiveFilesOfANameAndNoneTwice) {
  const fs::path dir = root / "student" / "assignments", damaged = dir / "damaged";
  ASSERT_TRUE(workspace.store.save_assignment(support::assignment("a1", "Essay", "English")).ok());
  struct Step {
    std::string bytes;        // what comes back at "broken.pwa"
    std::string kept_as;      // where those bytes are after a listing
    size_t copies;            // files in "damaged" after it
  };
  const Step steps[] = {
      {"one", "damaged/broken.pwa", 1},
      {"one", "damaged/broken.pwa", 1},    // the same again: dropped, the copy stays
      {"two", "damaged/broken-2.pwa", 2},
      {"one", "damaged/broken.pwa", 2},
      {"three", "damaged/broken-3.pwa", 3},
      {"four", "damaged/broken-4.pwa", 4},
      {"five", "damaged/broken-5.pwa", 5},
      {"six", "broken.pwa", 5},            // full: stays where it is, unread
      {"six", "broken.pwa", 5},
      {"three", "damaged/broken-3.pwa", 5},  // kept already: dropped even when full
  };
  for (const Step& step : steps) {
    pw::test::spit(dir / "broken.pwa", step.bytes);
    ASSERT_TRUE(workspace.store.list_assignments().ok());
    // Saving the essay walks the folder too, so a file left in place must survive writes as well
    // as listings.
    ASSERT_TRUE(workspace.store.save_assignment(support::assignment("a1", "Essay", "English")).ok());
    EXPECT_EQ(slurp(dir / step.kept_as), step.bytes) << step.bytes;
    EXPECT_EQ(file_names(damaged).size(), step.copies) << step.bytes;
    if (step.kept_as != "broken.pwa") {
      EXPECT_FALSE(fs::exists(dir / "broken.pwa")) << step.bytes;
    }
  }
  // Copies kept past the bound by an earlier version are compared with too.
  fs::remove(dir / "broken.pwa");
  pw::test::spit(damaged / "broken-6.pwa", "old six");
  pw::test::spit(damaged / "broken-7.pwa", "old seven");
  pw::test::spit(dir / "broken.pwa", "old seven");
  ASSERT_TRUE(workspace.store.list_assignments().ok());
  EXPECT_FALSE(fs::exists(dir / "broken.pwa"));
  EXPECT_EQ(file_names(damaged).size(), 7u);
  // Each copy was logged when it went; a file dropped as kept already is logged once.
  EXPECT_EQ(log_lines_with(home.debug_log_file(), "store.damaged_file_set_aside"), 5u);
  EXPECT_EQ(log_lines_with(home.debug_log_file(), "store.damaged_file_already_kept path=\"" + (dir / "broken.pwa").string() +
                                                      "\" kept_as=\"" + (damaged / "broken.pwa").string() + "\""),
            1u);
}

// A file over the size bound is never compared by content, so identical oversized bytes count as
// new. They are kept again under a numbered name and logged as set aside, never as kept already.
TEST_F(Store, AFileOverTheBoundIsNeverReadToCompareIt) {
  const fs::path dir = root / "student" / "assignments", damaged = dir / "damaged";
  ASSERT_TRUE(create_dirs(dir).ok());
  // The same bytes coming back, too many to read with the store's lock held: they count as
  // different and are kept again (within the five of a name), never read whole.
  const std::pair<int, std::string> rounds[] = {{1, "huge.pwa"}, {2, "huge-2.pwa"}};
  for (const auto& [round, kept_as] : rounds) {
    pw::test::spit(dir / "huge.pwa", "{}");
    fs::resize_file(dir / "huge.pwa", kMaxRecordBytes + 1);  // sparse: costs no disk
    ASSERT_TRUE(workspace.store.list_assignments().ok());
    EXPECT_FALSE(fs::exists(dir / "huge.pwa")) << round;
    std::error_code ec;
    // The error-code form of file_size reports a missing file as a mismatch rather than throwing.
    EXPECT_EQ(fs::file_size(damaged / kept_as, ec), kMaxRecordBytes + 1) << round << " " << kept_as;
  }
  EXPECT_EQ(file_names(damaged).size(), 2u);
  EXPECT_EQ(log_lines_with(home.debug_log_file(), "store.damaged_file_already_kept"), 0u);
}

// The documents of removed assignments go to student/removed under a numbered name. When the first
// kNumberedNamesLooked names are all taken, the store falls back to another fresh name rather than
// failing.
TEST_F(Store, TheRemovedFolderTakesEveryDocumentHoweverManyItHolds) {
  ASSERT_TRUE(ensure_app_dirs(root).ok());
  const fs::path docs = root / "student" / "documents", removed = root / "student" / "removed";
  // Every numbered name is taken already.
  ASSERT_TRUE(create_dirs(removed).ok());
  for (int n = 1; n <= kNumberedNamesLooked; ++n)
    pw::test::spit(removed / (n == 1 ? std::string("drop.pwe") : "drop-" + std::to_string(n) + ".pwe"), "earlier");
  std::set<std::string> before = file_names(removed);
  for (const std::string text : {"one more", "and another"}) {
    ASSERT_TRUE(workspace.store.save_assignment(support::assignment("drop", "B", "c", "c1")).ok());
    ASSERT_TRUE(write_file_atomic(docs / "drop.pwe", text).ok());
    ASSERT_TRUE(workspace.store.remove_classroom_assignments("c1").ok()) << text;
    EXPECT_FALSE(fs::exists(docs / "drop.pwe")) << text;
    std::set<std::string> added;
    for (const std::string& name : file_names(removed)) {
      if (!before.count(name)) added.insert(name);
    }
    // Under a fresh name that tells the day: "drop-YYYY-MM-DD-<16 hex digits>.pwe".
    ASSERT_EQ(added.size(), 1u) << text;
    const std::string& name = *added.begin();
    // 36 bytes is "drop-" (5), the date (10), a hyphen (1), 16 hex digits and ".pwe" (4).
    EXPECT_TRUE(name.starts_with("drop-") && name.ends_with(".pwe") && name.size() == 36) << name;
    EXPECT_EQ(slurp(removed / name), text);
    before.insert(name);
  }
  EXPECT_EQ(file_names(removed).size(), static_cast<size_t>(kNumberedNamesLooked) + 2);
}

// The crafted id equals the stem of the shortened name a 300-byte id gets. If it were used as is,
// it would share that id's document, so it must also be changed, while a plain 251-byte id and
// short ids are used unchanged.
TEST_F(Store, DocumentFilesAreOnePerId) {
  const std::string long_id(300, 'a');
  const fs::path long_path = **workspace.store.document_file_path(long_id);
  const std::string crafted = long_path.stem().string();  // an id equal to the long id's cut-and-hashed name
  ASSERT_EQ(crafted.size(), 251u);
  const std::string hex32 = "0123456789abcdef0123456789abcdef";
  const std::pair<std::string, bool> cases[] = {
      {long_id, false},
      {crafted, false},
      {"a1", true},
      {"essay-" + hex32, true},  // an existing short id keeps its document
      {std::string(251, 'x'), true},
  };
  std::set<fs::path> paths;
  for (const auto& [id, plain] : cases) {
    auto p = workspace.store.document_file_path(id);
    ASSERT_TRUE(p.ok() && p->has_value()) << id;
    EXPECT_EQ((*p)->filename() == id + ".pwe", plain) << id;
    paths.insert(**p);
  }
  EXPECT_EQ(paths.size(), std::size(cases));
}

// The resulting order matches the titles compared byte by byte: capitals before lowercase, and
// "Essay" before "Essay 2".
TEST_F(Store, ListingsSortByBytesAndConsiderOnlyTheExactExtension) {
  ASSERT_TRUE(workspace.store.save_assignments({support::assignment("1", "algebra", "m"), support::assignment("2", "Essay 2", "e"),
                                support::assignment("3", "Zoology", "s"), support::assignment("4", "Essay", "e")})
                  .ok());
  const fs::path dir = root / "student" / "assignments";
  const std::string other = records::serialize_assignment(support::assignment("5", "Aardvark", "x"));
  // Only the exact lowercase ".pwa" is read; "upper.PWA" and a name with no extension are ignored,
  // although both hold valid records.
  ASSERT_TRUE(write_file_atomic(dir / "upper.PWA", other).ok());
  ASSERT_TRUE(write_file_atomic(dir / "noext", other).ok());
  // The invalid file is set aside rather than listed or allowed to fail the listing.
  ASSERT_TRUE(write_file_atomic(dir / "latin1.pwa", "{\"title\":\"\xe9\"}").ok());
  auto list = workspace.store.list_assignments();
  ASSERT_TRUE(list.ok());
  std::vector<std::string> titles;
  for (const auto& a : *list) titles.push_back(a.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Essay", "Essay 2", "Zoology", "algebra"}));
}

TEST_F(Store, ReadingOneAssignmentFile) {
  const fs::path dir = root / "student" / "assignments";
  // A missing file, even in a missing folder, is a success with no record, not an error.
  EXPECT_FALSE(read_assignment_file(dir / "none.pwa")->has_value());
  Assignment a = support::assignment("a1", "Essay", "English");
  ASSERT_TRUE(create_dirs(dir).ok());
  ASSERT_TRUE(write_file_atomic(dir / "x.pwa", records::serialize_assignment(a)).ok());
  EXPECT_EQ(**read_assignment_file(dir / "x.pwa"), a);
  ASSERT_TRUE(write_file_atomic(dir / "bad.pwa", "\xff\xfe").ok());
  EXPECT_EQ(read_assignment_file(dir / "bad.pwa").error(), "stream did not contain valid UTF-8");
  ASSERT_TRUE(write_file_atomic(dir / "bad.pwa", "[]").ok());
  EXPECT_EQ(read_assignment_file(dir / "bad.pwa").error(),
            "Invalid assignment: " + records::read_assignment_text("[]").error());
}

// Pruning c1 down to "keep" deletes the records of c1's other assignments and moves their
// documents to "removed". Other classrooms' records and those with no classroom stay.
TEST_F(Store, PruningRemovesTheClassroomsOtherAssignmentsAndSetsTheirDocumentsAside) {
  ASSERT_TRUE(ensure_app_dirs(root).ok());
  const fs::path docs = root / "student" / "documents";
  ASSERT_TRUE(workspace.store.save_assignments({support::assignment("keep", "A", "c", "c1"), support::assignment("drop", "B", "c", "c1"),
                                support::assignment("other", "C", "c", "c2"), support::assignment("loose", "D", "c"),
                                support::assignment("../x", "E", "c", "c1")})
                  .ok());
  for (const char* name : {"keep.pwe", "drop.pwe", "other.pwe", "loose.pwe"})
    ASSERT_TRUE(write_file_atomic(docs / name, "doc").ok());
  // Placed where a document named by the unsafe id "../x" would resolve, to show pruning never
  // reaches it.
  ASSERT_TRUE(write_file_atomic(root / "student" / "x.pwe", "outside").ok());

  ASSERT_TRUE(workspace.store.prune_classroom_assignments("c1", {"keep"}).ok());
  // The "../x" record (course c, title E, file "c-e.pwa") is gone with the other dropped record,
  // though its document is never looked for.
  EXPECT_EQ(file_names(root / "student" / "assignments"),
            (std::set<std::string>{"c-a.pwa", "c-c.pwa", "c-d.pwa"}));
  EXPECT_EQ(file_names(docs), (std::set<std::string>{"keep.pwe", "other.pwe", "loose.pwe"}));
  const fs::path removed = root / "student" / "removed";
  EXPECT_EQ(file_names(removed), (std::set<std::string>{"drop.pwe"}));
  EXPECT_EQ(slurp(removed / "drop.pwe"), "doc");
  EXPECT_TRUE(fs::exists(root / "student" / "x.pwe"));  // an unsafe id never reaches outside

  // Removing the classroom's assignments takes the rest too, so the kept document joins the
  // dropped one in "removed".
  ASSERT_TRUE(workspace.store.remove_classroom_assignments("c1").ok());
  EXPECT_EQ(file_names(root / "student" / "assignments"), (std::set<std::string>{"c-c.pwa", "c-d.pwa"}));
  EXPECT_EQ(file_names(docs), (std::set<std::string>{"other.pwe", "loose.pwe"}));
  EXPECT_EQ(file_names(removed), (std::set<std::string>{"drop.pwe", "keep.pwe"}));

  // The same assignment dropped again keeps both of its set-aside documents.
  ASSERT_TRUE(workspace.store.save_assignment(support::assignment("drop", "B", "c", "c1")).ok());
  ASSERT_TRUE(write_file_atomic(docs / "drop.pwe", "second").ok());
  ASSERT_TRUE(workspace.store.remove_classroom_assignments("c1").ok());
  // A second document of the same id gets the next numbered name, so the earlier one survives.
  EXPECT_EQ(file_names(removed), (std::set<std::string>{"drop.pwe", "drop-2.pwe", "keep.pwe"}));
  EXPECT_EQ(slurp(removed / "drop-2.pwe"), "second");
}

TEST_F(Store, RemovingAMissingFileSucceeds) {
  // Absent paths count as removed, including a whole missing records folder.
  EXPECT_TRUE(remove_file_if_exists(root / "nothing-here").ok());
  EXPECT_TRUE(workspace.store.remove_assignment_files("a1").ok());  // no folder
  EXPECT_TRUE(workspace.store.remove_classroom_files("c1").ok());
  fs::create_directories(root / "adir");
  // A folder at the path is refused with the directory error rather than deleted.
  EXPECT_EQ(remove_file_if_exists(root / "adir").error(), os_error_text(EISDIR));
}

// The session id comes from live_session_id for the same student and assignment; the other fields
// are fixed values the tests do not vary.
documents::LiveStudentSession live_session(std::string student, std::string assignment_id) {
  documents::LiveStudentSession s;
  s.id = documents::live_session_id(student, assignment_id);
  s.student_name = std::move(student);
  s.assignment_id = std::move(assignment_id);
  s.assignment_title = "Essay";
  s.course = "English";
  s.updated_at = "2024-05-01T08:00:00+02:00";
  return s;
}

// Unlike save_classroom, saving a live session does not create its folder. Its file is named from
// the student's slug and the assignment id's slug: "Ana María" and "A:1" give
// "ana-mar-a-a-1.json".
TEST_F(Store, LiveSessionFilesOnePerStudentAndAssignment) {
  const fs::path dir = root / "live-sessions";
  auto s = live_session("Ana María", "A:1");
  auto missing = workspace.store.save_live_session_file(s);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  ASSERT_TRUE(ensure_app_dirs(root).ok());
  ASSERT_TRUE(workspace.store.save_live_session_file(s).ok());
  s.current_text = "later";
  // The second save rewrites the one file in place rather than adding a numbered copy.
  ASSERT_TRUE(workspace.store.save_live_session_file(s).ok());  // the same session replaces its file
  EXPECT_EQ(file_names(dir), (std::set<std::string>{"ana-mar-a-a-1.json"}));
  EXPECT_EQ(slurp(dir / "ana-mar-a-a-1.json"), documents::serialize_live_session_pretty(s));

  // Another assignment whose id slugs alike keeps its own file.
  ASSERT_TRUE(workspace.store.save_live_session_file(live_session("Ana María", "a-1")).ok());
  EXPECT_EQ(file_names(dir).size(), 2u);
  EXPECT_EQ(slurp(dir / "ana-mar-a-a-1.json"), documents::serialize_live_session_pretty(s));
}

// 8 threads each save 5 assignments that all slug to "english-journal", so every save must pick a
// free name while others are doing the same. The prune calls add more folder walks. All 40 ids
// must be listed at the end.
TEST_F(Store, ConcurrentSavesOfLookAlikeAssignmentsLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread has its own copy of the store: copies share the one lock.
    threads.emplace_back([t, store = workspace.store] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string id = "id-" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(store.save_assignment(support::assignment(id, "Journal", "English", "c1")).ok());
        EXPECT_TRUE(store.prune_classroom_assignments("c-none", {}).ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  auto list = workspace.store.list_assignments();
  ASSERT_TRUE(list.ok());
  std::set<std::string> ids;
  for (const auto& a : *list) ids.insert(a.id);
  // 8 threads times 5 saves gives 40 distinct ids; any two saves landing in one file would make
  // this smaller.
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace pw::workflow
