/*
 * Builds the demo classroom's JSON answers: one classroom and three sample assignments, an essay,
 * a reading task and a locked exam, served only for the demo join code. Each assignment is built
 * fresh on every call, then passed through served, which applies the teacher's FeedbackBook and
 * then the AccessHolds kept for the student who asks. install_demo_classroom registers handlers
 * for the config and single-assignment endpoints that read the join code and student name from the
 * query. It then installs feedback and access holds, sharing one feedback book and one holds
 * object with those handlers.
 */
#include "tests/service/demo_classroom.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "base/hex.h"
#include "json/value.h"
#include "json/writer.h"

namespace pw::testing {

namespace {

using json::Array;
using json::Object;
using json::Value;

// One shared created and updated stamp for the classroom and every assignment, so every answer is
// the same from one run to the next.
constexpr std::string_view kCreated = "2026-01-05T09:00:00Z";

// A one-page PDF that reads "Reading: rivers and rain".
constexpr std::string_view kReferencePdf =
    "data:application/pdf;base64,"
    "JVBERi0xLjEKMSAwIG9iajw8L1R5cGUvQ2F0YWxvZy9QYWdlcyAyIDAgUj4+ZW5kb2JqCjIgMCBvYmo8PC9UeXBlL1BhZ2VzL0tpZHNbMyAw"
    "IFJdL0NvdW50IDE+PmVuZG9iagozIDAgb2JqPDwvVHlwZS9QYWdlL1BhcmVudCAyIDAgUi9NZWRpYUJveFswIDAgMzAwIDE0NF0vQ29udGVu"
    "dHMgNCAwIFIvUmVzb3VyY2VzPDwvRm9udDw8L0YxPDwvVHlwZS9Gb250L1N1YnR5cGUvVHlwZTEvQmFzZUZvbnQvSGVsdmV0aWNhPj4+Pj4+"
    "Pj5lbmRvYmoKNCAwIG9iajw8L0xlbmd0aCA1NT4+c3RyZWFtCkJUIC9GMSAxOCBUZiAyMCA3MCBUZCAoUmVhZGluZzogcml2ZXJzIGFuZCBy"
    "YWluKSBUaiBFVAplbmRzdHJlYW0gZW5kb2JqCnRyYWlsZXI8PC9Sb290IDEgMCBSPj4KJSVFT0YK";
// Written by hand rather than computed from kReferencePdf, so a change to the data URL needs this
// size changed too.
constexpr int kReferencePdfBytes = 381;

// The teacher's side of the essay: a first draft returned for revision, with a mark, a comment,
// rubric scores and two inline annotations on the draft (one comment, one suggested rewording).
constexpr std::string_view kTeacherFeedback = R"({"assignments": {"demo-essay-rain": {
  "starter_document": "The rain started after lunch. I could hear it on the roof of the bus shelter, a soft drumming that got louder and louder.\n\nThe air smelled like wet pavement and the street looked grey. My shoes were soaked by the time I got home.",
  "rubric": [
    {"id": "senses", "title": "Five senses", "description": "Sight, sound, smell, touch and taste all appear.", "points": 4},
    {"id": "structure", "title": "Three paragraphs", "description": "An opening, a middle and an ending.", "points": 4}
  ],
  "student_feedback": {
    "grade_label": "Draft 1",
    "grade_score": "6/8",
    "teacher_comment": "A good start: the sounds work well. Add touch and taste, write a third paragraph, and resolve my two notes when you have dealt with them.",
    "returned_for_revision": true,
    "rubric_scores": {"senses": 3, "structure": 3},
    "inline_annotations": [
      {"id": "demo-note-sound", "type": "comment", "start": 78, "end": 93, "quote": "a soft drumming",
       "context_before": "bus shelter, ", "context_after": " that got louder",
       "note": "Good sound detail. What did the rain feel like on your skin?"},
      {"id": "demo-note-grey", "type": "suggestion", "start": 172, "end": 183, "quote": "looked grey",
       "context_before": "the street ", "context_after": ". My shoes",
       "note": "Show it rather than tell it.", "replacement": "shone like a grey mirror"}
    ],
    "updated_at": "2026-01-12T15:30:00Z",
    "actor_name": "Ms. Rivera"
  }
}}})";

// The student list is always empty and the join code is the demo code, which the config handler
// compares against.
Value classroom() {
  Object c;
  c["id"] = "demo-class";
  c["name"] = "Demo English 10";
  c["join_code"] = kDemoJoinCode;
  c["teacher_name"] = "Ms. Rivera";
  c["students"] = Array{};
  c["created_at"] = kCreated;
  c["updated_at"] = kCreated;
  return c;
}

// Weekdays are always open; the flag only decides Saturday and Sunday.
Value days(bool weekend) {
  Object d;
  for (const char* day : {"monday", "tuesday", "wednesday", "thursday", "friday"}) d[day] = true;
  d["saturday"] = weekend;
  d["sunday"] = weekend;
  return d;
}

// Windows always start on the hour, so only the end minute can vary.
Value window(std::string_view label, bool weekend, int start_hour, int end_hour, int end_minute) {
  Object w;
  w["label"] = label;
  w["days"] = days(weekend);
  w["start_hour"] = start_hour;
  w["start_minute"] = 0;
  w["end_hour"] = end_hour;
  w["end_minute"] = end_minute;
  return w;
}

// Open at any hour: the late window overlaps midnight, so a session open at any time has hours left.
Array every_hour() { return Array{window("Every day", true, 0, 23, 59), window("Late night", true, 22, 2, 0)}; }

// Turns the in-app browser off for assignments that do not set their own browser policy.
Value no_study_browser() {
  Object b;
  b["browser_enabled"] = false;
  return b;
}

// The sample's common fields, then the assignment's own.
Value assignment(std::string_view id, std::string_view title, std::string_view prompt, Object own) {
  // Takes own by value, so its values can be moved into the record below.
  Object a;
  a["id"] = id;
  a["title"] = title;
  a["course"] = "English 10";
  a["classroom_id"] = "demo-class";
  a["classroom_name"] = "Demo English 10";
  a["prompt"] = prompt;
  a["instructions"] = "Write in full paragraphs. Your work is saved as you type.";
  a["windows"] = every_hour();
  a["created_at"] = kCreated;
  a["updated_at"] = kCreated;
  // The assignment's own fields are copied last, so one that shares a key with a common field,
  // such as "windows", replaces it.
  for (auto& [key, value] : own) a[key] = std::move(value);
  return a;
}

// Export is allowed and the rubric is shown, so the feedback book's rubric and scores are visible
// to the student.
Value essay_assignment() {
  Object policy;
  policy["export_allowed"] = true;
  policy["show_rubric_to_student"] = true;
  Object own;
  own["policy"] = std::move(policy);
  own["browser_policy"] = no_study_browser();
  return assignment(kDemoOpenAssignmentId, "Essay: the sound of rain",
                    "Describe a rainy afternoon using all five senses. Aim for three paragraphs.", std::move(own));
}

// The reference document is carried inline as a data URL, and the browser only allows the listed
// domain, logging every navigation.
Value reading_assignment() {
  Object ref;
  ref["id"] = "demo-reading";
  ref["title"] = "Reading: rivers and rain";
  ref["mime_type"] = "application/pdf";
  ref["data_url"] = kReferencePdf;
  ref["size_bytes"] = kReferencePdfBytes;
  Object browser;
  browser["browser_enabled"] = true;
  browser["home_url"] = "https://simple.wikipedia.org/wiki/Rain";
  browser["mode"] = "whitelist";
  browser["allowed_domains"] = Array{"wikipedia.org"};
  browser["log_all_navigation"] = true;
  Object own;
  own["reference_documents"] = Array{Value(std::move(ref))};
  // Links the essay by id, so the reading task can show it among its resources.
  own["linked_assignment_ids"] = Array{kDemoOpenAssignmentId};
  own["browser_policy"] = std::move(browser);
  return assignment(kDemoReadingAssignmentId, "Reading response",
                    "Read the attached page and the encyclopedia's article on rain (Resources), then respond in one "
                    "paragraph. Your rain essay is under Resources too.",
                    std::move(own));
}

Value locked_assignment() {
  Object policy;
  // demo_requires_lockdown reads this flag, and install_access_holds only holds violations on
  // assignments where it is true.
  policy["require_lockdown"] = true;
  policy["require_fullscreen"] = true;
  Object own;
  own["policy"] = std::move(policy);
  own["browser_policy"] = no_study_browser();
  return assignment(kDemoLockedAssignmentId, "Locked exam (takes over the screen)",
                    "While this exam is open the window fills the screen and stays on top, and leaving it counts as a "
                    "violation. Close the exam (\u00d7) to get your desktop back.",
                    std::move(own));
}

// Only ASCII space and tab are trimmed and only ASCII letters are upper-cased, so " ab12\t"
// becomes "AB12".
std::string upper_trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The value of one query parameter, percent-decoded ("+" as a blank).
std::string query_value(std::string_view query, std::string_view name) {
  // Splits the query at "&" and returns the first pair whose raw name matches; a missing parameter
  // gives "".
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    size_t eq = pair.find('=');
    // A pair without "=" never matches, even when its whole text equals the name.
    if (pair.substr(0, eq) == name && eq != std::string_view::npos) {
      std::string out;
      std::string_view v = pair.substr(eq + 1);
      for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '+') {
          out += ' ';
        } else if (v[i] == '%' && i + 2 < v.size() && hex_value(v[i + 1]) >= 0 && hex_value(v[i + 2]) >= 0) {
          out += static_cast<char>(hex_value(v[i + 1]) * 16 + hex_value(v[i + 2]));
          i += 2;
        } else {
          out += v[i];
        }
      }
      return out;
    }
    // Moves past the last pair's end, which ends the loop once start passes the query's size.
    start = end + 1;
  }
  return "";
}

// What the service keeps beside the sample for the student who asks.
struct Kept {
  FeedbackBook* feedback;
  const AccessHolds* holds;
  std::string_view student_name;
};

// The record as the student who asks gets it: the sample's fields, then what the teacher set on
// it, then what is held for that student.
Value served(Value assignment, const Kept& kept) {
  if (kept.feedback) kept.feedback->apply(assignment);
  if (kept.holds) kept.holds->apply(assignment, kept.student_name);
  return assignment;
}

// The feedback book may change the classroom record before it is served; with no book, the plain
// sample is returned.
Value teachers_classroom(FeedbackBook* feedback) {
  Value c = classroom();
  if (feedback) feedback->apply_classroom(c);
  return c;
}

// Unknown ids give nothing, which the single-assignment answer turns into a 404.
std::optional<Value> sample_assignment(std::string_view assignment_id) {
  if (assignment_id == kDemoOpenAssignmentId) return essay_assignment();
  if (assignment_id == kDemoReadingAssignmentId) return reading_assignment();
  if (assignment_id == kDemoLockedAssignmentId) return locked_assignment();
  return std::nullopt;
}

}  // namespace

// The student name only selects what the holds keep for that student; the classroom and the
// samples are the same for everyone.
std::string demo_student_config(std::string_view join_code, FeedbackBook* feedback, const AccessHolds* holds,
                                std::string_view student_name) {
  const Kept kept{feedback, holds, student_name};
  Object answer;
  // The code is trimmed and upper-cased first, so " demo code" typed in lower case with stray
  // blanks still matches.
  if (upper_trimmed(join_code) == kDemoJoinCode) {
    answer["classroom"] = teachers_classroom(feedback);
    answer["assignments"] = Array{served(essay_assignment(), kept), served(reading_assignment(), kept),
                                  served(locked_assignment(), kept)};
  } else {
    // An unknown code still yields a well-formed answer: a null classroom and an empty list.
    answer["classroom"] = nullptr;
    answer["assignments"] = Array{};
  }
  return json::to_compact(Value(std::move(answer)));
}

ScriptedAnswer demo_student_assignment(std::string_view assignment_id, FeedbackBook* feedback, const AccessHolds* holds,
                                       std::string_view student_name) {
  std::optional<Value> a = sample_assignment(assignment_id);
  // The id alone picks the sample; the join code is not consulted for this answer.
  if (!a) return ScriptedAnswer{404, R"({"error":"assignment not found"})"};
  Object answer;
  answer["classroom"] = teachers_classroom(feedback);
  answer["assignment"] = served(std::move(*a), Kept{feedback, holds, student_name});
  answer["linked_references"] = Array{};
  answer["schedule_open"] = true;
  // The schedule is always open and has no end time.
  answer["session_end_at"] = nullptr;
  return ScriptedAnswer{200, json::to_compact(Value(std::move(answer)))};
}

// Reads the flag from the sample's own policy, so lockdown is decided in one place; an unknown id,
// a missing flag or a non-bool value counts as false.
bool demo_requires_lockdown(std::string_view assignment_id) {
  std::optional<Value> a = sample_assignment(assignment_id);
  const Value* policy = a ? a->find("policy") : nullptr;
  const Value* lockdown = policy ? policy->find("require_lockdown") : nullptr;
  return lockdown && lockdown->is_bool() && lockdown->as_bool();
}

std::string_view demo_teacher_feedback() { return kTeacherFeedback; }

std::shared_ptr<FeedbackBook> demo_feedback_book() {
  auto book = std::make_shared<FeedbackBook>();
  // A failed load ends the process rather than serving the demo without its feedback.
  if (Status st = book->load_json(kTeacherFeedback); !st) std::abort();  // a constant of this file
  return book;
}

void install_demo_classroom(TeacherService& service, std::shared_ptr<FeedbackBook> feedback) {
  // A null book is replaced by the demo book, so the handlers below never see a null feedback
  // pointer.
  if (!feedback) feedback = demo_feedback_book();
  // The same holds object goes to both handlers and to install_access_holds, so a hold made by a
  // snapshot shows up in the next config answer.
  auto holds = std::make_shared<AccessHolds>();
  service.set_handler(Endpoint::StudentConfig, [feedback, holds](const RecordedRequest& r) {
    // Decoded from the query; an absent name gives "", which matches no hold.
    const std::string student = query_value(r.query, "student_name");
    return ScriptedAnswer{200,
                          demo_student_config(query_value(r.query, "join_code"), feedback.get(), holds.get(), student)};
  });
  service.set_handler(Endpoint::StudentAssignment, [feedback, holds](const RecordedRequest& r) {
    const std::string student = query_value(r.query, "student_name");
    // A path without an id becomes "", which is not a sample and so gets a 404.
    return demo_student_assignment(r.assignment_id.value_or(""), feedback.get(), holds.get(), student);
  });
  install_feedback(service, feedback, std::string(kDemoJoinCode));
  install_access_holds(service, holds, demo_requires_lockdown);
}

}  // namespace pw::testing
