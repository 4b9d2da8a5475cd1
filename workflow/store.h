// The local file store: classrooms, memberships, assignments and the last live session of each
// assignment as JSON files under the application data directory, and the name of each student
// document file. Records are found by the identifier inside them, never by their file name.
//
// Every file is replaced atomically (temporary file, flush, rename, folder sync) and is private to
// the user (0600, folders 0700). Only a regular file of at most kMaxRecordBytes is read as a
// record (never through a link, never waiting on a FIFO). A record file that holds no record of its
// kind (not UTF-8, not its JSON, no regular file, too large) is moved into the "damaged" folder
// beside it by whichever operation meets it, logged once and left out; nothing is deleted, so one
// bad file never stops the other records from being saved, removed or listed. "damaged" keeps at
// most five files of one name and none twice: the same bytes coming back are dropped from the
// records folder (the copy stays; a file over kMaxRecordBytes is never read to tell), and a further
// different one stays where it is, unread and never written over. Every file name the store makes fits the file systems' 255-byte limit. One process-wide lock guards every operation, and
// callers that read, decide and then write (a refresh, a prune) hold it across the whole sequence
// with lock_store(), so no two sequences interleave and lose a write.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "documents/live_session.h"
#include "records/assignment.h"
#include "records/classroom.h"

namespace pw::workflow {

// The largest record file read; far above any real one (reference PDFs ride in an assignment as
// data URLs and make it a few megabytes).
inline constexpr size_t kMaxRecordBytes = size_t{64} << 20;
// Why a file larger than that holds no record.
inline constexpr std::string_view kRecordTooLarge = "larger than 64 MiB";

using StoreLock = std::unique_lock<std::recursive_mutex>;
// Held by every store operation; re-entrant, so a caller may hold it around several of them.
StoreLock lock_store();

// ASCII letters lower-cased, digits kept, every other character (per Unicode scalar) "-", then
// leading and trailing "-" removed; inner runs stay. May be empty.
std::string file_name_slug(std::string_view text);

// The usual file names: two slugs joined by "-" (always written) and the kind's extension. A name
// that already holds a record with another identifier makes the save choose a suffixed name.
// Slugs are cut so every name fits the name limit.
std::string classroom_file_name(const records::Classroom& c);              // name, join code, ".pwc"
std::string membership_file_name(const records::ClassroomMembership& m);   // classroom name, student name, ".json"
std::string assignment_file_name(const records::Assignment& a);            // course, title, ".pwa"
std::string live_session_file_name(std::string_view student_name, std::string_view assignment_id);

// An assignment id names a document file only when it is one safe file-name component: not empty,
// not "." or "..", no control character, none of < > : " / \ | ? *.
bool is_single_file_name_component(std::string_view id);

// None when the file is absent; "Invalid assignment: " and the JSON error for a bad record.
Result<std::optional<records::Assignment>> read_assignment_file(const std::filesystem::path& path);

// Every readable assignment in the folder, as Store::list_assignments.
Result<std::vector<records::Assignment>> list_assignments(const std::filesystem::path& folder);

// Success when the file is already gone.
Status remove_file_if_exists(const std::filesystem::path& path);

// The store below one application data directory, the one resolved at start-up. Copies share
// the process-wide lock.
class Store {
 public:
  // The application data directory, or why the user has none (every operation then fails with it).
  explicit Store(Result<std::filesystem::path> app_data);

  // Folders below the application data directory.
  Result<std::filesystem::path> classrooms_dir() const;     // student/classrooms: ".pwc" and membership ".json"
  Result<std::filesystem::path> assignments_dir() const;    // student/assignments: ".pwa"
  Result<std::filesystem::path> documents_dir() const;      // student/documents: ".pwe"
  Result<std::filesystem::path> reference_pdfs_dir() const; // student/reference-pdfs
  Result<std::filesystem::path> live_sessions_dir() const;  // live-sessions: ".json"
  Result<std::filesystem::path> removed_documents_dir() const;  // student/removed: documents set aside

  // "<id>.pwe" in the documents folder; none when the id names no document file. An id too long
  // for that name is cut at a character boundary and followed by "-", a hash of the whole id and
  // ".pwe", so long ids that differ only at their end keep apart; so is an id that fits but looks
  // like such a name, so two ids never share a document.
  Result<std::optional<std::filesystem::path>> document_file_path(std::string_view assignment_id) const;

  // Writes the record under its file name, then removes every other file of its kind with the same
  // identifier, so the record is never missing. Fails before writing anything when a file of the kind
  // cannot be read (the OS error text). A damaged file that cannot be set aside keeps its name: the
  // record goes under another.
  Status save_classroom(const records::Classroom& c) const;
  Status save_assignment(const records::Assignment& a) const;
  // In list order; the first failure ends it, the assignments before it stay saved.
  Status save_assignments(const std::vector<records::Assignment>& list) const;
  // Written under its own file name; other files of the same classroom stay. The folder must exist.
  // A damaged file under that name is set aside first (or, when it cannot be, keeps the name).
  Status save_membership(const records::ClassroomMembership& m) const;

  // The snapshot as indented JSON in the live-sessions folder, which must exist. Only the same
  // session (student and assignment) replaces its file.
  Status save_live_session_file(const documents::LiveStudentSession& session) const;

  // Every readable record of the kind, stably sorted by title / classroom name (bytes). Damaged
  // files are set aside, files that cannot be read are passed over; a missing folder is an empty list.
  Result<std::vector<records::Assignment>> list_assignments() const;
  Result<std::vector<records::ClassroomMembership>> list_memberships() const;

  // Remove every file of the kind whose record has the identifier; a missing folder is success.
  // Damaged files met on the way are set aside; a file that cannot be read fails the removal.
  Status remove_classroom_files(std::string_view classroom_id) const;
  Status remove_membership_files(std::string_view classroom_id) const;
  Status remove_assignment_files(std::string_view assignment_id) const;
  // Every assignment of the classroom (by classroom_id). Its document file is not deleted: it
  // moves to the removed folder (under a fresh name when one is taken), so a classroom or an
  // assignment dropped by the service never takes the student's writing with it.
  Status remove_classroom_assignments(std::string_view classroom_id) const;
  // As remove_classroom_assignments, sparing the assignments whose id is in keep_ids.
  Status prune_classroom_assignments(std::string_view classroom_id, const std::vector<std::string>& keep_ids) const;

 private:
  Status set_document_aside(const std::filesystem::path& document) const;
  Result<std::filesystem::path> below(std::initializer_list<std::string_view> parts) const;

  Result<std::filesystem::path> app_data_;
};

}  // namespace pw::workflow
