#include "tests/service/feedback_book.h"

#include <cmath>
#include <string>
#include <utility>

#include "base/fs.h"
#include "base/time.h"
#include "base/unicode.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"

namespace pw::testing {

namespace {

// Names are trimmed as the program trims them.
std::string_view trimmed(std::string_view s) { return trim_unicode_white_space(s); }

std::string text_of(const json::Value& a, std::string_view key) {
  const json::Value* v = a.find(key);
  // A field that is absent or not a string gives an empty string; a string is trimmed.
  return v && v->is_string() ? std::string(trimmed(v->as_string())) : std::string();
}

// A number field as the page reads it: absent or not a number gives none, a negative one 0.
std::optional<double> number_of(const json::Value& a, std::string_view key) {
  const json::Value* v = a.find(key);
  if (!v) return std::nullopt;
  // Examples: {"start": 7} gives 7, {"start": -5} gives 0, a non-finite float gives 0, {"start":
  // "3"} gives none.
  if (v->is_unsigned()) return static_cast<double>(v->as_unsigned());
  if (v->is_negative()) return 0.0;
  if (v->is_float()) return std::isfinite(v->as_float()) ? std::max(0.0, v->as_float()) : 0.0;
  return std::nullopt;
}

std::string number_text(double n) {
  // Whole numbers below 9e15 print as integers, so 12.0 becomes "12"; any other value goes through
  // the JSON writer. Negative values cannot reach this function, because number_of clamps them.
  if (n == std::floor(n) && n < 9e15) return std::to_string(static_cast<long long>(n));
  return json::to_compact(json::Value(n));
}

// Returns null unless fields.student_feedback.inline_annotations exists with the types object,
// object, array.
json::Value* annotations_of(json::Value& fields) {
  if (!fields.is_object()) return nullptr;
  auto& o = fields.as_object();
  auto feedback = o.find("student_feedback");
  if (feedback == o.end() || !feedback->second.is_object()) return nullptr;
  auto& f = feedback->second.as_object();
  auto list = f.find("inline_annotations");
  if (list == f.end() || !list->second.is_array()) return nullptr;
  return &list->second;
}

// The annotation as the student's program stores it: absent offsets written as 0, so an annotation
// without id has the key of those zeros on the student's side.
json::Value as_stored_by_the_program(json::Value a) {
  // The caller must pass an object; both callers check is_object first.
  auto& o = a.as_object();
  for (const char* key : {"start", "end", "original_start", "original_end"}) {
    // Only absent offsets are filled in; present ones are kept as they are.
    if (!o.contains(key)) o.insert_or_assign(key, 0);
  }
  return a;
}

}  // namespace

std::string annotation_key(const json::Value& a) {
  // An id that is empty after trimming falls through to the inline key.
  if (std::string id = text_of(a, "id"); !id.empty()) return "id:" + id;
  // Any type other than "suggestion", including a missing one, counts as "comment".
  const std::string type = text_of(a, "type") == "suggestion" ? "suggestion" : "comment";
  // Start prefers original_start, then start, then 0. End prefers original_end, then end, then
  // start. For example, {"start":4,"quote":"rain","note":"x"} gives "inline:comment:4:4:rain:x:".
  const double start = number_of(a, "original_start").value_or(number_of(a, "start").value_or(0));
  const double end =
      number_of(a, "original_end").value_or(number_of(a, "end").value_or(number_of(a, "start").value_or(0)));
  return "inline:" + type + ":" + number_text(start) + ":" + number_text(end) + ":" + text_of(a, "quote") + ":" +
         text_of(a, "note") + ":" + text_of(a, "replacement");
}

FeedbackBook::FeedbackBook() = default;
FeedbackBook::~FeedbackBook() = default;

// Everything goes into a fresh Book, which is returned only when every part is valid; otherwise
// the first bad part becomes the error.
Result<FeedbackBook::Book> FeedbackBook::parse_fields(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return error(root.error());
  const json::Value* assignments = root->find("assignments");
  if (!assignments || !assignments->is_object()) return error("expected {\"assignments\": {\"ID\": {...}}}");
  Book out;
  for (const auto& [id, fields] : assignments->as_object()) {
    if (!fields.is_object()) return error("the fields of assignment \"" + id + "\" are not an object");
    out.assignments[id] = std::make_unique<json::Value>(fields);
  }
  // An absent "classroom" leaves the Book's classroom null, which then clears any earlier one on
  // load.
  if (const json::Value* classroom = root->find("classroom")) {
    if (!classroom->is_object()) return error("the fields of \"classroom\" are not an object");
    out.classroom = std::make_unique<json::Value>(*classroom);
  }
  return out;
}

Status FeedbackBook::load_json(std::string_view text) {
  auto book = parse_fields(text);
  // Parsing happens outside the lock and only the swap is locked; a failed parse returns before
  // anything changes.
  if (!book) return std::move(book).take_error();
  std::lock_guard lock(mutex_);
  // Resolutions and feedback requests are left untouched, so they survive a new load.
  fields_ = std::move(book->assignments);
  classroom_ = std::move(book->classroom);
  return ok();
}

Status FeedbackBook::load_file(std::filesystem::path path) {
  std::error_code ec;
  // The stamp is taken before the read, so a write landing after the read makes the stamp differ
  // and forces a reload on the next check. If this fails, the size is recorded as 0.
  auto time = std::filesystem::last_write_time(path, ec);
  auto size = ec ? 0 : std::filesystem::file_size(path, ec);
  auto text = read_file(path);
  if (!text) return error(path.string() + ": " + text.error());
  // load_json takes the mutex itself, so the stamp is stored under a second, separate lock;
  // holding the lock across this call would deadlock on the non-recursive mutex.
  if (auto st = load_json(*text); !st) return error(path.string() + ": " + st.error());
  std::lock_guard lock(mutex_);
  file_ = std::move(path);
  file_time_ = time;
  file_size_ = size;
  return ok();
}

void FeedbackBook::reload_if_changed() {
  // A book filled only by load_json has no file and never reloads.
  if (file_.empty()) return;
  std::error_code ec;
  auto time = std::filesystem::last_write_time(file_, ec);
  if (ec) return;
  auto size = std::filesystem::file_size(file_, ec);
  // A change in either modification time or size triggers a reload; an identical stamp skips the
  // read.
  if (ec || (time == file_time_ && size == file_size_)) return;
  auto text = read_file(file_);
  if (!text) return;
  auto book = parse_fields(*text);
  // The old stamp is kept on failure, so the next call sees the change again and retries.
  if (!book) return;  // half written: the next request reads it again
  fields_ = std::move(book->assignments);
  classroom_ = std::move(book->classroom);
  file_time_ = time;
  file_size_ = size;
}

void FeedbackBook::apply(json::Value& assignment) {
  const json::Value* id = assignment.find("id");
  if (!id || !id->is_string()) return;
  std::lock_guard lock(mutex_);
  // The latest feedback request is attached even when the assignment has no teacher fields.
  reload_if_changed();
  if (auto request = feedback_requests_.find(id->as_string()); request != feedback_requests_.end()) {
    assignment.as_object().insert_or_assign("student_feedback_request", *request->second);
  }
  auto it = fields_.find(id->as_string());
  if (it == fields_.end()) return;
  auto& record = assignment.as_object();
  // Keys are replaced at the top level, so a teacher's student_feedback replaces the record's
  // whole object.
  for (const auto& [key, value] : it->second->as_object()) record.insert_or_assign(key, value);
  auto resolved = resolutions_.find(id->as_string());
  json::Value* list = annotations_of(assignment);
  // Annotations are looked up in the merged record, after the teacher's fields have been written
  // over it.
  if (resolved == resolutions_.end() || !list) return;
  for (json::Value& a : list->as_array()) {
    if (!a.is_object()) continue;
    // The key is computed from the served copy, which holds the teacher's annotation, so it
    // matches the key that resolve stored.
    auto mark = resolved->second.find(annotation_key(a));
    if (mark == resolved->second.end()) continue;
    auto& o = a.as_object();
    o.insert_or_assign("resolved_by_student", true);
    o.insert_or_assign("resolved_at", mark->second.at);
    o.insert_or_assign("resolved_by", mark->second.by);
  }
}

void FeedbackBook::apply_classroom(json::Value& classroom) {
  std::lock_guard lock(mutex_);
  reload_if_changed();
  // A reload still happens even when the book has no classroom fields.
  if (!classroom_ || !classroom.is_object()) return;
  auto& record = classroom.as_object();
  for (const auto& [key, value] : classroom_->as_object()) record.insert_or_assign(key, value);
}

Status FeedbackBook::resolve(std::string_view assignment_id, std::string_view annotation_key_text,
                             std::string_view student_name, std::string_view resolved_at) {
  std::lock_guard lock(mutex_);
  reload_if_changed();
  auto it = fields_.find(assignment_id);
  // Only the teacher's fields are searched, so an annotation that exists only in the served record
  // cannot be resolved.
  json::Value* list = it == fields_.end() ? nullptr : annotations_of(*it->second);
  if (!list) return error("annotation not found");
  for (const json::Value& a : list->as_array()) {
    if (!a.is_object()) continue;
    const std::string key = annotation_key(a);
    // Either form of the key is accepted. An annotation with only "start":4 has the teacher key
    // with offsets 4:4, but its stored copy gains original_start 0 and original_end 0, which take
    // precedence, so the student's program sends 0:0.
    if (key != annotation_key_text && annotation_key(as_stored_by_the_program(a)) != annotation_key_text) continue;
    // The resolution is stored under the teacher's key so that apply finds it. The first matching
    // annotation wins, and resolving it again overwrites the time and name.
    resolutions_[std::string(assignment_id)][key] = Resolution{std::string(resolved_at), std::string(trimmed(student_name))};
    return ok();
  }
  return error("annotation not found");
}

void FeedbackBook::record_feedback_request(std::string_view assignment_id, std::string_view student_name,
                                           std::string_view note, std::string_view requested_at) {
  // The request is built before the lock, so only the map update is locked.
  json::Object request;
  request["student_name"] = std::string(trimmed(student_name));
  request["requested_at"] = std::string(requested_at);
  request["note"] = std::string(note);
  std::lock_guard lock(mutex_);
  // A new request replaces the previous one for that assignment.
  feedback_requests_[std::string(assignment_id)] = std::make_unique<json::Value>(std::move(request));
}

ScriptedAnswer answer_feedback_request(FeedbackBook& book, const RecordedRequest& r) {
  auto body = json::parse(r.body);
  const json::Value* note = body ? body->find("note") : nullptr;
  const json::Value* name = body ? body->find("student_name") : nullptr;
  // r.assignment_id must also be set; without it the answer is 400, like a bad body.
  if (!note || !note->is_string() || !name || !name->is_string() || !r.assignment_id) {
    return ScriptedAnswer{400, R"({"error":"bad request"})"};
  }
  // The request time is the current UTC time in RFC 3339.
  book.record_feedback_request(*r.assignment_id, name->as_string(), note->as_string(), format_rfc3339(now_utc()));
  return ScriptedAnswer{200, R"({"ok":true})"};
}

ScriptedAnswer answer_feedback_resolution(FeedbackBook& book, const RecordedRequest& r,
                                          std::optional<std::string> join_code) {
  auto body = json::parse(r.body);
  auto field = [&](std::string_view key) -> const std::string* {
    const json::Value* v = body ? body->find(key) : nullptr;
    return v && v->is_string() ? &v->as_string() : nullptr;
  };
  const std::string* key = field("annotation_key");
  const std::string* code = field("join_code");
  const std::string* name = field("student_name");
  // The checks run in a fixed order: a malformed body gives 400 before the join code is compared.
  if (!key || !code || !name || !r.assignment_id) return ScriptedAnswer{400, R"({"error":"bad request"})"};
  // The code is compared only when install_feedback was given one; otherwise any code is accepted.
  if (join_code && *code != *join_code) return ScriptedAnswer{403, R"({"error":"not a member of this class"})"};
  // A failed resolve, whether from an unknown assignment or an unknown key, answers 404.
  if (!book.resolve(*r.assignment_id, *key, *name, format_rfc3339(now_utc()))) {
    return ScriptedAnswer{404, R"({"error":"annotation not found"})"};
  }
  return ScriptedAnswer{200, R"({"ok":true})"};
}

void install_feedback(TeacherService& service, std::shared_ptr<FeedbackBook> book, std::optional<std::string> join_code) {
  // The first handler copies the pointer before the second moves it; swapping the two would leave
  // the first handler with a null book.
  service.set_handler(Endpoint::FeedbackRequests, [book](const RecordedRequest& r) { return answer_feedback_request(*book, r); });
  service.set_handler(Endpoint::FeedbackResolutions, [book = std::move(book), join_code](const RecordedRequest& r) {
    return answer_feedback_resolution(*book, r, join_code);
  });
}

}  // namespace pw::testing
