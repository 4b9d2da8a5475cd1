#include "workflow/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <set>
#include <utility>

#include "base/app_dirs.h"
#include "base/debug_log.h"
#include "base/file_names.h"
#include "base/fs.h"
#include "base/hex.h"
#include "base/utf8.h"
#include "json/record.h"
#include "workflow/set_aside.h"

namespace pw::workflow {

namespace fs = std::filesystem;
using records::Assignment;
using records::Classroom;
using records::ClassroomMembership;

namespace {

constexpr std::string_view kDocumentExt = ".pwe";
// Beside each record folder: files that hold no record of their kind, kept for the student.
constexpr std::string_view kDamagedFolder = "damaged";
// Leaves room for a suffix and the extension within the usual 255-byte name limit.
constexpr size_t kMaxStemLength = 200;
// Copies of one file name kept in "damaged".
constexpr int kMaxDamagedCopies = 5;

// Writes the line the first time this process sees it: a file that keeps coming back, or stays,
// is met by every walk. Called with the store's lock held.
void log_once(std::string_view event, const std::string& details) {
  static std::set<std::string> written;
  if (!written.insert(std::string(event) + " " + details).second) return;
  student_debug_log(event, details);
}

std::recursive_mutex& store_mutex() {
  static std::recursive_mutex m;
  return m;
}

bool exists_on_disk(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// The entries of a folder with exactly the extension, in the order the file system lists them.
// A missing folder has none.
Result<std::vector<fs::path>> entries_with_extension(const fs::path& folder, std::string_view ext) {
  std::vector<fs::path> out;
  if (!exists_on_disk(folder)) return out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return error(os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension().native() == ext) out.push_back(p);
  }
  if (ec) return error(os_error_text(ec));
  return out;
}

std::string stem_of(std::string_view first, std::string_view second) {
  std::string stem = file_name_slug(first) + "-" + file_name_slug(second);
  if (stem.size() > kMaxStemLength) stem.resize(kMaxStemLength);
  return stem;
}

// What the store knows of each kind it keeps: where its files lie, how they are named, which
// identifier they hold and how they are read and written.
template <class T>
struct StoredKind;

template <>
struct StoredKind<Classroom> {
  static constexpr std::string_view ext = ".pwc";
  static constexpr std::string_view invalid_prefix = "Invalid classroom: ";
  static Result<fs::path> folder(const Store& store) { return store.classrooms_dir(); }
  static std::string stem(const Classroom& c) { return stem_of(c.name, c.join_code); }
  static const std::string& id(const Classroom& c) { return c.id; }
  static Result<Classroom> read(std::string_view text) { return records::read_classroom_text(text); }
  static std::string write(const Classroom& c) { return records::serialize_classroom_file(c); }
};

template <>
struct StoredKind<ClassroomMembership> {
  static constexpr std::string_view ext = ".json";
  static constexpr std::string_view invalid_prefix = "Invalid membership: ";
  static Result<fs::path> folder(const Store& store) { return store.classrooms_dir(); }
  static std::string stem(const ClassroomMembership& m) { return stem_of(m.classroom_name, m.student_name); }
  static const std::string& id(const ClassroomMembership& m) { return m.classroom_id; }
  static Result<ClassroomMembership> read(std::string_view text) { return records::read_classroom_membership_text(text); }
  static std::string write(const ClassroomMembership& m) { return records::serialize_classroom_membership_file(m); }
};

template <>
struct StoredKind<Assignment> {
  static constexpr std::string_view ext = ".pwa";
  static constexpr std::string_view invalid_prefix = "Invalid assignment: ";
  static Result<fs::path> folder(const Store& store) { return store.assignments_dir(); }
  static std::string stem(const Assignment& a) { return stem_of(a.course, a.title); }
  static const std::string& id(const Assignment& a) { return a.id; }
  static Result<Assignment> read(std::string_view text) { return records::read_assignment_text(text); }
  static std::string write(const Assignment& a) { return records::serialize_assignment(a); }
};

template <>
struct StoredKind<documents::LiveStudentSession> {
  using Session = documents::LiveStudentSession;
  static constexpr std::string_view ext = ".json";
  static Result<fs::path> folder(const Store& store) { return store.live_sessions_dir(); }
  static std::string stem(const Session& s) { return stem_of(s.student_name, s.assignment_id); }
  static const std::string& id(const Session& s) { return s.id; }
  static std::string write(const Session& s) { return documents::serialize_live_session_pretty(s); }
  // A snapshot file is identified by the session id inside it; anything else there is replaced.
  static std::optional<std::string> id_in(std::string_view text) {
    auto value = json::parse(text, json::Input::Text);
    const json::Value* id = value ? value->find("id") : nullptr;
    if (!id || !id->is_string()) return std::nullopt;
    return id->as_string();
  }
};

// One stored file of a kind and the record in it.
template <class T>
struct Stored {
  fs::path path;
  T record;
};

// The record in a file's bytes, or why they hold none: not UTF-8, or not the kind's JSON.
template <class T>
Result<T> parse_record(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return error("stream did not contain valid UTF-8");
  auto record = StoredKind<T>::read(bytes);
  if (!record) return error(std::string(StoredKind<T>::invalid_prefix) + record.error());
  return record;
}

// A file that holds no record of its kind is moved into "damaged" beside it, never deleted, so one
// bad file cannot stop every save and removal in its folder and the student keeps its bytes. The
// same bytes coming back are not kept twice (the copy there stays; a file over the record bound is
// never read to tell), and at most kMaxDamagedCopies files of one name are kept; a further one,
// different from each, stays where it is.
// Answers whether the file has left its name.
bool set_damaged_file_aside(const fs::path& file, std::string_view reason) {
  const AsideOutcome aside = set_entry_aside(file, file.parent_path() / std::string(kDamagedFolder),
                                             AsidePolicy{kMaxDamagedCopies, true, kMaxRecordBytes});
  const std::string where = "path=" + debug_quoted(file.string());
  switch (aside.kind) {
    case AsideOutcome::Kind::Moved:
      student_debug_log("store.damaged_file_set_aside",
                        where + " moved_to=" + debug_quoted(aside.where.string()) + " reason=" + debug_quoted(reason));
      return true;
    case AsideOutcome::Kind::AlreadyKept:
      log_once("store.damaged_file_already_kept",
               where + " kept_as=" + debug_quoted(aside.where.string()) + " reason=" + debug_quoted(reason));
      return true;
    case AsideOutcome::Kind::Gone:
      return true;
    case AsideOutcome::Kind::LeftInPlace:
      log_once("store.damaged_file_left_in_place",
               where + " why=" + debug_quoted(aside.why) + " reason=" + debug_quoted(reason));
      return false;
  }
  return false;
}

// Why the entry holds no record without being read: it is no regular file, or too large for one.
std::optional<std::string> unreadable_kind(const BoundedRead& read) {
  switch (read.found) {
    case BoundedRead::Found::NotRegular: return std::string(kNotRegularFile);
    case BoundedRead::Found::TooLarge: return std::string(kRecordTooLarge);
    default: return std::nullopt;
  }
}

// What one file of the kind held: a record, nothing (it vanished, or held no record and was set
// aside), or no record with the file staying at its name (it could not be set aside).
template <class T>
struct FileHeld {
  std::optional<T> record;
  bool stays_unread = false;
};

// The file's record. Only a regular file within the bound is read; anything else at the name, and
// a file that holds no record, is set aside. Read errors of the system are reported, never taken
// for damage.
template <class T>
Result<FileHeld<T>> read_or_set_aside(const fs::path& path) {
  auto read = read_regular_file_bounded(path, kMaxRecordBytes);
  if (!read) return std::move(read).take_error();
  if (read->found == BoundedRead::Found::Absent) return FileHeld<T>{};
  std::string reason;
  if (auto kind = unreadable_kind(*read)) {
    reason = *kind;
  } else {
    auto record = parse_record<T>(read->bytes);
    if (record) return FileHeld<T>{std::move(record).value(), false};
    reason = record.error();
  }
  return FileHeld<T>{std::nullopt, !set_damaged_file_aside(path, reason)};
}

// Every record of the kind with its file, and the names of files that hold none but stay (a
// replacement must never write over them). A file that cannot be read fails the walk: a removal or
// replacement must not act on a partial view.
template <class T>
struct FolderWalk {
  std::vector<Stored<T>> stored;
  std::vector<std::string> kept_names;
};

template <class T>
Result<FolderWalk<T>> read_all_strict(const fs::path& folder) {
  auto entries = entries_with_extension(folder, StoredKind<T>::ext);
  if (!entries) return std::move(entries).take_error();
  FolderWalk<T> walk;
  for (const auto& path : *entries) {
    auto held = read_or_set_aside<T>(path);
    if (!held) return std::move(held).take_error();
    if (held->record) walk.stored.push_back({path, std::move(*held->record)});
    else if (held->stays_unread) walk.kept_names.push_back(path.filename().string());
  }
  return walk;
}

// Every readable record of the kind; a listing passes over what it cannot read or set aside.
template <class T>
Result<std::vector<T>> read_all_lenient(const fs::path& folder) {
  auto entries = entries_with_extension(folder, StoredKind<T>::ext);
  if (!entries) return std::move(entries).take_error();
  std::vector<T> out;
  for (const auto& path : *entries) {
    auto held = read_or_set_aside<T>(path);
    if (held && held->record) out.push_back(std::move(*held->record));
  }
  return out;
}

std::string fnv1a_hex(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, h >>= 4) out[i] = hex_digit(static_cast<unsigned>(h));
  return out;
}

// What a file name holds right now: nothing, a record with this identifier, or another record.
enum class Occupant { Free, Same, Other };

using OccupantOf = std::function<Result<Occupant>(const std::string&)>;

// The record's usual name unless another record holds it; then a name derived from the id, so two
// records whose names slug alike both survive. A name that already holds this record wins over a
// free one, so a record moved aside once stays where it is and never leaves a stale copy behind.
// Every name fits the file systems' limit.
Result<std::string> choose_file_name(const std::string& stem, std::string_view ext, std::string_view id,
                                     const OccupantOf& occupant) {
  std::vector<std::string> candidates{fitted_file_name(stem, ext)};
  std::string id_slug = file_name_slug(id);
  if (!id_slug.empty()) candidates.push_back(fitted_file_name(stem + "-" + id_slug.substr(0, 40), ext));
  const std::string hashed = stem + "-" + fnv1a_hex(id);
  candidates.push_back(fitted_file_name(hashed, ext));
  std::vector<Occupant> occupants;
  for (const auto& name : candidates) {
    auto held = occupant(name);
    if (!held) return std::move(held).take_error();
    occupants.push_back(*held);
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (occupants[i] == Occupant::Same) return candidates[i];
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (occupants[i] == Occupant::Free) return candidates[i];
  }
  for (int n = 2;; ++n) {
    std::string name = fitted_file_name(hashed + "-" + std::to_string(n), ext);
    auto held = occupant(name);
    if (!held) return std::move(held).take_error();
    if (*held != Occupant::Other) return name;
  }
}

// Occupant of a name within a strict walk of the folder.
template <class T>
Occupant occupant_in(const FolderWalk<T>& walk, const std::string& name, std::string_view id) {
  for (const auto& s : walk.stored) {
    if (s.path.filename().native() == name) return StoredKind<T>::id(s.record) == id ? Occupant::Same : Occupant::Other;
  }
  if (std::find(walk.kept_names.begin(), walk.kept_names.end(), name) != walk.kept_names.end()) return Occupant::Other;
  return Occupant::Free;
}

// Occupant of a name, read from the disk.
template <class T>
Result<Occupant> occupant_on_disk(const fs::path& file, std::string_view id);

// A file there that holds no membership is set aside first, so a new record never replaces the
// student's bytes; one that cannot be set aside keeps the name.
template <>
Result<Occupant> occupant_on_disk<ClassroomMembership>(const fs::path& file, std::string_view id) {
  auto held = read_or_set_aside<ClassroomMembership>(file);
  if (!held) return std::move(held).take_error();
  if (held->record) return held->record->classroom_id == id ? Occupant::Same : Occupant::Other;
  return held->stays_unread ? Occupant::Other : Occupant::Free;
}

// A file there that is no snapshot (or no regular file within the bound) is replaced: it only ever
// held a copy of what was published.
template <>
Result<Occupant> occupant_on_disk<documents::LiveStudentSession>(const fs::path& file, std::string_view id) {
  auto read = read_regular_file_bounded(file, kMaxRecordBytes);
  if (!read || read->found != BoundedRead::Found::Bytes || !is_valid_utf8(read->bytes)) return Occupant::Free;
  auto held = StoredKind<documents::LiveStudentSession>::id_in(read->bytes);
  if (!held) return Occupant::Free;
  return *held == id ? Occupant::Same : Occupant::Other;
}

Status write_record_file(const fs::path& path, const std::string& text, bool create_folder) {
  if (create_folder) {
    if (auto st = create_dirs(path.parent_path()); !st) return st;
  }
  return write_file_atomic(path, text);
}

// Writes the record under its chosen name in a folder already walked (creating the folder), then
// removes the other files with its identifier, keeping the walk's view of the folder up to date.
template <class T>
Status replace_in_folder(const fs::path& folder, FolderWalk<T>& walk, const T& record) {
  using Kind = StoredKind<T>;
  const std::string& id = Kind::id(record);
  auto chosen = choose_file_name(Kind::stem(record), Kind::ext, id,
                                 [&](const std::string& n) -> Result<Occupant> { return occupant_in(walk, n, id); });
  if (!chosen) return std::move(chosen).take_error();
  const std::string& name = *chosen;
  const fs::path target = folder / name;
  if (auto st = write_record_file(target, Kind::write(record), true); !st) return st;
  std::vector<Stored<T>>& stored = walk.stored;
  for (auto it = stored.begin(); it != stored.end();) {
    if (Kind::id(it->record) == id && it->path.filename().native() != name) {
      if (auto st = remove_file_if_exists(it->path); !st) return st;
      it = stored.erase(it);
    } else {
      ++it;
    }
  }
  auto at = std::find_if(stored.begin(), stored.end(),
                         [&](const Stored<T>& s) { return s.path.filename().native() == name; });
  if (at != stored.end()) at->record = record;
  else stored.push_back({target, record});
  return ok();
}

// Saves the records in order, each replacing every other file with its identifier.
template <class T>
Status save_replacing(const Store& store, const std::vector<T>& list) {
  auto lock = lock_store();
  auto dir = StoredKind<T>::folder(store);
  if (!dir) return std::move(dir).take_error();
  auto walk = read_all_strict<T>(*dir);
  if (!walk) return std::move(walk).take_error();
  for (const auto& record : list) {
    if (auto st = replace_in_folder<T>(*dir, *walk, record); !st) return st;
  }
  return ok();
}

// Writes the record under its own file name in its folder, which must exist; other files with its
// identifier stay.
template <class T>
Status save_beside_others(const Store& store, const T& record) {
  using Kind = StoredKind<T>;
  auto lock = lock_store();
  auto dir = Kind::folder(store);
  if (!dir) return std::move(dir).take_error();
  const std::string& id = Kind::id(record);
  auto name = choose_file_name(Kind::stem(record), Kind::ext, id,
                               [&](const std::string& n) { return occupant_on_disk<T>(*dir / n, id); });
  if (!name) return std::move(name).take_error();
  return write_record_file(*dir / *name, Kind::write(record), false);
}

template <class T>
Status remove_by_id(const Store& store, std::string_view id) {
  auto lock = lock_store();
  auto folder = StoredKind<T>::folder(store);
  if (!folder) return error(folder.error());
  auto walk = read_all_strict<T>(*folder);
  if (!walk) return std::move(walk).take_error();
  for (const auto& s : walk->stored) {
    if (StoredKind<T>::id(s.record) == id) {
      if (auto st = remove_file_if_exists(s.path); !st) return st;
    }
  }
  return ok();
}

// Every readable record of the kind in the folder, stably sorted by the key (bytes).
template <class T, class Key>
Result<std::vector<T>> list_sorted(const fs::path& folder, Key key) {
  auto lock = lock_store();
  auto list = read_all_lenient<T>(folder);
  if (!list) return list;
  std::stable_sort(list->begin(), list->end(), [&](const T& a, const T& b) { return key(a) < key(b); });
  return list;
}

// The name the record is saved under unless another record holds it.
template <class T>
std::string usual_file_name(const T& record) {
  return fitted_file_name(StoredKind<T>::stem(record), StoredKind<T>::ext);
}

bool is_control_scalar(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x20 || c == 0x7F) return true;
  // C1 controls U+0080..U+009F are encoded as C2 80..C2 9F.
  return c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

}  // namespace

StoreLock lock_store() { return StoreLock(store_mutex()); }

Store::Store(Result<fs::path> app_data) : app_data_(std::move(app_data)) {}

Result<fs::path> Store::below(std::initializer_list<std::string_view> parts) const {
  if (!app_data_) return app_data_;
  fs::path p = *app_data_;
  for (auto part : parts) p /= fs::path(std::string(part));
  return p;
}

Result<fs::path> Store::classrooms_dir() const { return below({kStudentFolder, "classrooms"}); }
Result<fs::path> Store::assignments_dir() const { return below({kStudentFolder, "assignments"}); }
Result<fs::path> Store::documents_dir() const { return below({kStudentFolder, "documents"}); }
Result<fs::path> Store::reference_pdfs_dir() const { return below({kStudentFolder, "reference-pdfs"}); }
Result<fs::path> Store::live_sessions_dir() const { return below({kLiveSessionsFolder}); }
Result<fs::path> Store::removed_documents_dir() const { return below({kStudentFolder, "removed"}); }

std::string file_name_slug(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += static_cast<char>(c);
    else if ((c & 0xC0) != 0x80) out += '-';  // one "-" per scalar: continuation bytes add nothing
  }
  size_t begin = out.find_first_not_of('-');
  if (begin == std::string::npos) return {};
  size_t end = out.find_last_not_of('-');
  return out.substr(begin, end - begin + 1);
}

std::string classroom_file_name(const Classroom& c) { return usual_file_name(c); }
std::string membership_file_name(const ClassroomMembership& m) { return usual_file_name(m); }
std::string assignment_file_name(const Assignment& a) { return usual_file_name(a); }

std::string live_session_file_name(std::string_view student_name, std::string_view assignment_id) {
  return fitted_file_name(stem_of(student_name, assignment_id), StoredKind<documents::LiveStudentSession>::ext);
}

bool is_single_file_name_component(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (size_t i = 0; i < id.size(); ++i) {
    if (is_control_scalar(id, i)) return false;
    switch (id[i]) {
      case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

Result<std::optional<fs::path>> Store::document_file_path(std::string_view assignment_id) const {
  auto dir = documents_dir();
  if (!dir) return std::move(dir).take_error();
  if (!is_single_file_name_component(assignment_id)) return std::optional<fs::path>{};
  return std::optional<fs::path>{*dir / fitted_file_name(assignment_id, kDocumentExt)};
}

Result<std::optional<Assignment>> read_assignment_file(const fs::path& path) {
  auto lock = lock_store();
  auto read = read_regular_file_bounded(path, kMaxRecordBytes);
  if (!read) return std::move(read).take_error();
  if (read->found == BoundedRead::Found::Absent) return std::optional<Assignment>{};
  if (auto kind = unreadable_kind(*read)) return error(*kind);
  if (!is_valid_utf8(read->bytes)) return error("stream did not contain valid UTF-8");
  auto a = StoredKind<Assignment>::read(read->bytes);
  if (!a) return error(std::string(StoredKind<Assignment>::invalid_prefix) + a.error());
  return std::optional<Assignment>{std::move(a).value()};
}

Status Store::save_classroom(const Classroom& c) const { return save_replacing<Classroom>(*this, {c}); }

Status Store::save_assignment(const Assignment& a) const { return save_assignments({a}); }

Status Store::save_assignments(const std::vector<Assignment>& list) const {
  if (list.empty()) return ok();
  return save_replacing<Assignment>(*this, list);
}

Status Store::save_membership(const ClassroomMembership& m) const { return save_beside_others(*this, m); }

Status Store::save_live_session_file(const documents::LiveStudentSession& session) const {
  return save_beside_others(*this, session);
}

Result<std::vector<Assignment>> Store::list_assignments() const {
  auto dir = assignments_dir();
  if (!dir) return std::move(dir).take_error();
  return workflow::list_assignments(*dir);
}

Result<std::vector<Assignment>> list_assignments(const fs::path& folder) {
  return list_sorted<Assignment>(folder, [](const Assignment& a) -> const std::string& { return a.title; });
}

Result<std::vector<ClassroomMembership>> Store::list_memberships() const {
  auto lock = lock_store();
  auto dir = classrooms_dir();
  if (!dir) return std::move(dir).take_error();
  return list_sorted<ClassroomMembership>(
      *dir, [](const ClassroomMembership& m) -> const std::string& { return m.classroom_name; });
}

Status remove_file_if_exists(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return ok();
  return error(os_error_text(errno));
}

Status Store::remove_classroom_files(std::string_view classroom_id) const {
  return remove_by_id<Classroom>(*this, classroom_id);
}

Status Store::remove_membership_files(std::string_view classroom_id) const {
  return remove_by_id<ClassroomMembership>(*this, classroom_id);
}

Status Store::remove_assignment_files(std::string_view assignment_id) const {
  return remove_by_id<Assignment>(*this, assignment_id);
}

Status Store::remove_classroom_assignments(std::string_view classroom_id) const {
  return prune_classroom_assignments(classroom_id, {});
}

Status Store::set_document_aside(const fs::path& document) const {
  auto dir = removed_documents_dir();
  if (!dir) return std::move(dir).take_error();
  // An earlier copy of the same assignment stays; the newer one gets a numbered name.
  const AsideOutcome aside = set_entry_aside(document, *dir, AsidePolicy{});
  if (aside.kind == AsideOutcome::Kind::LeftInPlace) return error(aside.why);
  return ok();
}

Status Store::prune_classroom_assignments(std::string_view classroom_id, const std::vector<std::string>& keep_ids) const {
  auto lock = lock_store();
  auto dir = assignments_dir();
  if (!dir) return std::move(dir).take_error();
  auto walk = read_all_strict<Assignment>(*dir);
  if (!walk) return std::move(walk).take_error();
  for (const auto& s : walk->stored) {
    const Assignment& a = s.record;
    if (!a.classroom_id || *a.classroom_id != classroom_id) continue;
    if (std::find(keep_ids.begin(), keep_ids.end(), a.id) != keep_ids.end()) continue;
    if (auto st = remove_file_if_exists(s.path); !st) return st;
    auto document = document_file_path(a.id);
    if (!document) return std::move(document).take_error();
    if (*document) {
      if (auto st = set_document_aside(**document); !st) return st;
    }
  }
  return ok();
}

}  // namespace pw::workflow
