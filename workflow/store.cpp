#include "workflow/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <utility>

#include "base/app_dirs.h"
#include "base/fs.h"
#include "base/hex.h"
#include "json/record.h"

namespace pw::workflow {

namespace fs = std::filesystem;
using records::Assignment;
using records::Classroom;
using records::ClassroomMembership;

namespace {

constexpr std::string_view kClassroomExt = ".pwc";
constexpr std::string_view kMembershipExt = ".json";
constexpr std::string_view kAssignmentExt = ".pwa";
constexpr std::string_view kDocumentExt = ".pwe";
// Leaves room for a suffix and the extension within the usual 255-byte name limit.
constexpr size_t kMaxStemLength = 200;

std::recursive_mutex& store_mutex() {
  static std::recursive_mutex m;
  return m;
}

Result<fs::path> below_app_dir(std::initializer_list<std::string_view> parts) {
  auto root = app_data_dir();
  if (!root) return root;
  fs::path p = *root;
  for (auto part : parts) p /= fs::path(std::string(part));
  return p;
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

const std::string& record_id(const Classroom& c) { return c.id; }
const std::string& record_id(const ClassroomMembership& m) { return m.classroom_id; }
const std::string& record_id(const Assignment& a) { return a.id; }

Result<Classroom> parse_record(std::string_view text, const Classroom*) { return records::read_classroom_text(text); }
Result<ClassroomMembership> parse_record(std::string_view text, const ClassroomMembership*) {
  return records::read_classroom_membership_text(text);
}
Result<Assignment> parse_record(std::string_view text, const Assignment*) { return records::read_assignment_text(text); }

std::string_view invalid_prefix(const Classroom*) { return "Invalid classroom: "; }
std::string_view invalid_prefix(const ClassroomMembership*) { return "Invalid membership: "; }
std::string_view invalid_prefix(const Assignment*) { return "Invalid assignment: "; }

template <class T>
Result<T> parse_as(std::string_view text) {
  return parse_record(text, static_cast<const T*>(nullptr));
}

// One stored file of a kind and the record in it.
template <class T>
struct Stored {
  fs::path path;
  T record;
};

// Every file of the kind, each one read and parsed. The first unreadable or unparsable file fails
// the walk: a removal or replacement must not act on a partial view of the folder.
template <class T>
Result<std::vector<Stored<T>>> read_all_strict(const fs::path& folder, std::string_view ext) {
  auto entries = entries_with_extension(folder, ext);
  if (!entries) return std::move(entries).take_error();
  std::vector<Stored<T>> out;
  for (const auto& path : *entries) {
    auto text = read_text_file_if_exists(path);
    if (!text) return std::move(text).take_error();
    if (!*text) continue;  // removed since the listing
    auto record = parse_as<T>(**text);
    if (!record) return error(std::string(invalid_prefix(static_cast<const T*>(nullptr))) + record.error());
    out.push_back({path, std::move(record).value()});
  }
  return out;
}

// Every readable record of the kind; files that cannot be read or parsed are passed over.
template <class T>
Result<std::vector<T>> read_all_lenient(const fs::path& folder, std::string_view ext) {
  auto entries = entries_with_extension(folder, ext);
  if (!entries) return std::move(entries).take_error();
  std::vector<T> out;
  for (const auto& path : *entries) {
    auto text = read_text_file_if_exists(path);
    if (!text || !*text) continue;
    auto record = parse_as<T>(**text);
    if (record) out.push_back(std::move(record).value());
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

std::string stem_of(std::string_view first, std::string_view second) {
  std::string stem = file_name_slug(first) + "-" + file_name_slug(second);
  if (stem.size() > kMaxStemLength) stem.resize(kMaxStemLength);
  return stem;
}

// What a file name holds right now: nothing, a record with this identifier, or another record.
enum class Occupant { Free, Same, Other };

// The record's usual name unless another record holds it; then a name derived from the id, so two
// records whose names slug alike both survive. A name that already holds this record wins over a
// free one, so a record moved aside once stays where it is and never leaves a stale copy behind.
std::string choose_file_name(const std::string& stem, std::string_view ext, std::string_view id,
                             const std::function<Occupant(const std::string&)>& occupant) {
  std::vector<std::string> candidates{stem + std::string(ext)};
  std::string id_slug = file_name_slug(id);
  if (!id_slug.empty()) candidates.push_back(stem + "-" + id_slug.substr(0, 40) + std::string(ext));
  const std::string hashed = stem + "-" + fnv1a_hex(id);
  candidates.push_back(hashed + std::string(ext));
  std::vector<Occupant> occupants;
  for (const auto& name : candidates) occupants.push_back(occupant(name));
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (occupants[i] == Occupant::Same) return candidates[i];
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (occupants[i] == Occupant::Free) return candidates[i];
  }
  for (int n = 2;; ++n) {
    std::string name = hashed + "-" + std::to_string(n) + std::string(ext);
    if (occupant(name) != Occupant::Other) return name;
  }
}

// Occupant of a name within a strict walk of the folder.
template <class T>
Occupant occupant_in(const std::vector<Stored<T>>& stored, const std::string& name, std::string_view id) {
  for (const auto& s : stored) {
    if (s.path.filename().native() == name) return record_id(s.record) == id ? Occupant::Same : Occupant::Other;
  }
  return Occupant::Free;
}

// Occupant of a name read from disk; a file that is not a record of the kind holds nothing worth
// keeping and is replaced.
template <class T>
Occupant occupant_on_disk(const fs::path& folder, const std::string& name, std::string_view id) {
  auto text = read_text_file_if_exists(folder / name);
  if (!text || !*text) return Occupant::Free;
  auto record = parse_as<T>(**text);
  if (!record) return Occupant::Free;
  return record_id(*record) == id ? Occupant::Same : Occupant::Other;
}

Status write_record_file(const fs::path& path, const std::string& text, bool create_folder) {
  if (create_folder) {
    if (auto st = create_dirs(path.parent_path()); !st) return st;
  }
  return write_file_atomic(path, text);
}

// Writes the record under its chosen name in a folder already walked, then removes the other
// files with its identifier, keeping the walk's view of the folder up to date.
template <class T>
Status replace_in_folder(const fs::path& folder, std::vector<Stored<T>>& stored, const T& record,
                         const std::string& stem, std::string_view ext,
                         Status (*write)(const fs::path&, const T&)) {
  const std::string& id = record_id(record);
  const std::string name =
      choose_file_name(stem, ext, id, [&](const std::string& n) { return occupant_in(stored, n, id); });
  const fs::path target = folder / name;
  if (auto st = write(target, record); !st) return st;
  for (auto it = stored.begin(); it != stored.end();) {
    if (record_id(it->record) == id && it->path.filename().native() != name) {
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

template <class T>
Status remove_by_id(const Result<fs::path>& folder, std::string_view ext, std::string_view id) {
  if (!folder) return error(folder.error());
  auto stored = read_all_strict<T>(*folder, ext);
  if (!stored) return std::move(stored).take_error();
  for (const auto& s : *stored) {
    if (record_id(s.record) == id) {
      if (auto st = remove_file_if_exists(s.path); !st) return st;
    }
  }
  return ok();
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

Result<fs::path> classrooms_dir() { return below_app_dir({"student", "classrooms"}); }
Result<fs::path> assignments_dir() { return below_app_dir({"student", "assignments"}); }
Result<fs::path> documents_dir() { return below_app_dir({"student", "documents"}); }
Result<fs::path> reference_pdfs_dir() { return below_app_dir({"student", "reference-pdfs"}); }
Result<fs::path> live_sessions_dir() { return below_app_dir({"live-sessions"}); }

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

std::string classroom_file_name(const Classroom& c) { return stem_of(c.name, c.join_code) + std::string(kClassroomExt); }

std::string membership_file_name(const ClassroomMembership& m) {
  return stem_of(m.classroom_name, m.student_name) + std::string(kMembershipExt);
}

std::string assignment_file_name(const Assignment& a) { return stem_of(a.course, a.title) + std::string(kAssignmentExt); }

std::string live_session_file_name(std::string_view student_name, std::string_view assignment_id) {
  return stem_of(student_name, assignment_id) + ".json";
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

Result<std::optional<fs::path>> document_file_path(std::string_view assignment_id) {
  auto dir = documents_dir();
  if (!dir) return std::move(dir).take_error();
  if (!is_single_file_name_component(assignment_id)) return std::optional<fs::path>{};
  return std::optional<fs::path>{*dir / (std::string(assignment_id) + std::string(kDocumentExt))};
}

Status write_classroom_file(const fs::path& path, const Classroom& c) {
  auto lock = lock_store();
  return write_record_file(path, records::serialize_classroom_file(c), true);
}

Status write_assignment_file(const fs::path& path, const Assignment& a) {
  auto lock = lock_store();
  return write_record_file(path, records::serialize_assignment(a), true);
}

Result<std::optional<Assignment>> read_assignment_file(const fs::path& path) {
  auto lock = lock_store();
  auto text = read_text_file_if_exists(path);
  if (!text) return std::move(text).take_error();
  if (!*text) return std::optional<Assignment>{};
  auto a = records::read_assignment_text(**text);
  if (!a) return error("Invalid assignment: " + a.error());
  return std::optional<Assignment>{std::move(a).value()};
}

Status save_classroom(const Classroom& c) {
  auto lock = lock_store();
  auto dir = classrooms_dir();
  if (!dir) return std::move(dir).take_error();
  auto stored = read_all_strict<Classroom>(*dir, kClassroomExt);
  if (!stored) return std::move(stored).take_error();
  return replace_in_folder<Classroom>(*dir, *stored, c, stem_of(c.name, c.join_code), kClassroomExt,
                                      &write_classroom_file);
}

Status save_assignment(const Assignment& a) { return save_assignments({a}); }

Status save_assignments(const std::vector<Assignment>& list) {
  if (list.empty()) return ok();
  auto lock = lock_store();
  auto dir = assignments_dir();
  if (!dir) return std::move(dir).take_error();
  auto stored = read_all_strict<Assignment>(*dir, kAssignmentExt);
  if (!stored) return std::move(stored).take_error();
  for (const auto& a : list) {
    if (auto st = replace_in_folder<Assignment>(*dir, *stored, a, stem_of(a.course, a.title), kAssignmentExt,
                                                &write_assignment_file);
        !st)
      return st;
  }
  return ok();
}

Status save_membership(const ClassroomMembership& m) {
  auto lock = lock_store();
  auto dir = classrooms_dir();
  if (!dir) return std::move(dir).take_error();
  const std::string name =
      choose_file_name(stem_of(m.classroom_name, m.student_name), kMembershipExt, m.classroom_id,
                       [&](const std::string& n) { return occupant_on_disk<ClassroomMembership>(*dir, n, m.classroom_id); });
  return write_record_file(*dir / name, records::serialize_classroom_membership_file(m), false);
}

Status save_live_session_file(const documents::LiveStudentSession& session) {
  auto lock = lock_store();
  auto dir = live_sessions_dir();
  if (!dir) return std::move(dir).take_error();
  // A snapshot file is identified by the session id inside it; anything else there is replaced.
  auto occupant = [&](const std::string& name) {
    auto text = read_text_file_if_exists(*dir / name);
    if (!text || !*text) return Occupant::Free;
    auto value = json::parse(**text, json::Input::Text);
    const json::Value* id = value ? value->find("id") : nullptr;
    if (!id || !id->is_string()) return Occupant::Free;
    return id->as_string() == session.id ? Occupant::Same : Occupant::Other;
  };
  const std::string name =
      choose_file_name(stem_of(session.student_name, session.assignment_id), ".json", session.id, occupant);
  return write_record_file(*dir / name, documents::serialize_live_session_pretty(session), false);
}

Result<std::vector<Assignment>> list_assignments() {
  auto dir = assignments_dir();
  if (!dir) return std::move(dir).take_error();
  return list_assignments(*dir);
}

Result<std::vector<Assignment>> list_assignments(const fs::path& folder) {
  auto lock = lock_store();
  auto list = read_all_lenient<Assignment>(folder, kAssignmentExt);
  if (!list) return list;
  std::stable_sort(list->begin(), list->end(), [](const Assignment& a, const Assignment& b) { return a.title < b.title; });
  return list;
}

Result<std::vector<ClassroomMembership>> list_memberships() {
  auto lock = lock_store();
  auto dir = classrooms_dir();
  if (!dir) return std::move(dir).take_error();
  auto list = read_all_lenient<ClassroomMembership>(*dir, kMembershipExt);
  if (!list) return list;
  std::stable_sort(list->begin(), list->end(), [](const ClassroomMembership& a, const ClassroomMembership& b) {
    return a.classroom_name < b.classroom_name;
  });
  return list;
}

Status remove_file_if_exists(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return ok();
  return error(os_error_text(errno));
}

Status remove_classroom_files(std::string_view classroom_id) {
  auto lock = lock_store();
  return remove_by_id<Classroom>(classrooms_dir(), kClassroomExt, classroom_id);
}

Status remove_membership_files(std::string_view classroom_id) {
  auto lock = lock_store();
  return remove_by_id<ClassroomMembership>(classrooms_dir(), kMembershipExt, classroom_id);
}

Status remove_assignment_files(std::string_view assignment_id) {
  auto lock = lock_store();
  return remove_by_id<Assignment>(assignments_dir(), kAssignmentExt, assignment_id);
}

Status remove_classroom_assignments(std::string_view classroom_id) {
  return prune_classroom_assignments(classroom_id, {});
}

Status prune_classroom_assignments(std::string_view classroom_id, const std::vector<std::string>& keep_ids) {
  auto lock = lock_store();
  auto dir = assignments_dir();
  if (!dir) return std::move(dir).take_error();
  auto stored = read_all_strict<Assignment>(*dir, kAssignmentExt);
  if (!stored) return std::move(stored).take_error();
  for (const auto& s : *stored) {
    const Assignment& a = s.record;
    if (!a.classroom_id || *a.classroom_id != classroom_id) continue;
    if (std::find(keep_ids.begin(), keep_ids.end(), a.id) != keep_ids.end()) continue;
    if (auto st = remove_file_if_exists(s.path); !st) return st;
    auto document = document_file_path(a.id);
    if (!document) return std::move(document).take_error();
    if (*document) {
      if (auto st = remove_file_if_exists(**document); !st) return st;
    }
  }
  return ok();
}

}  // namespace pw::workflow
