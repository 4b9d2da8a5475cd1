#include "tests/service/demo_classroom.h"

#include <string>
#include <utility>

#include "json/value.h"
#include "json/writer.h"

namespace pw::testing {

namespace {

using json::Array;
using json::Object;
using json::Value;

constexpr std::string_view kCreated = "2026-01-05T09:00:00Z";

// A one-page PDF that reads "Reading: rivers and rain".
constexpr std::string_view kReferencePdf =
    "data:application/pdf;base64,"
    "JVBERi0xLjEKMSAwIG9iajw8L1R5cGUvQ2F0YWxvZy9QYWdlcyAyIDAgUj4+ZW5kb2JqCjIgMCBvYmo8PC9UeXBlL1BhZ2VzL0tpZHNbMyAw"
    "IFJdL0NvdW50IDE+PmVuZG9iagozIDAgb2JqPDwvVHlwZS9QYWdlL1BhcmVudCAyIDAgUi9NZWRpYUJveFswIDAgMzAwIDE0NF0vQ29udGVu"
    "dHMgNCAwIFIvUmVzb3VyY2VzPDwvRm9udDw8L0YxPDwvVHlwZS9Gb250L1N1YnR5cGUvVHlwZTEvQmFzZUZvbnQvSGVsdmV0aWNhPj4+Pj4+"
    "Pj5lbmRvYmoKNCAwIG9iajw8L0xlbmd0aCA1NT4+c3RyZWFtCkJUIC9GMSAxOCBUZiAyMCA3MCBUZCAoUmVhZGluZzogcml2ZXJzIGFuZCBy"
    "YWluKSBUaiBFVAplbmRzdHJlYW0gZW5kb2JqCnRyYWlsZXI8PC9Sb290IDEgMCBSPj4KJSVFT0YK";
constexpr int kReferencePdfBytes = 381;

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

Value days(bool weekend) {
  Object d;
  for (const char* day : {"monday", "tuesday", "wednesday", "thursday", "friday"}) d[day] = true;
  d["saturday"] = weekend;
  d["sunday"] = weekend;
  return d;
}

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

Value assignment(std::string_view id, std::string_view title, std::string_view prompt, Array schedule, Array references) {
  Object a;
  a["id"] = id;
  a["title"] = title;
  a["course"] = "English 10";
  a["classroom_id"] = "demo-class";
  a["classroom_name"] = "Demo English 10";
  a["prompt"] = prompt;
  a["instructions"] = "Write in full paragraphs. Your work is saved as you type.";
  a["windows"] = std::move(schedule);
  a["reference_documents"] = std::move(references);
  a["created_at"] = kCreated;
  a["updated_at"] = kCreated;
  return a;
}

Value open_assignment() {
  return assignment(kDemoOpenAssignmentId, "Essay: the sound of rain",
                    "Describe a rainy afternoon using all five senses. Aim for three paragraphs.",
                    // The late window overlaps midnight, so a session open at any time has hours left.
                    Array{window("Every day", true, 0, 23, 59), window("Late night", true, 22, 2, 0)}, Array{});
}

Value morning_assignment() {
  Object ref;
  ref["id"] = "demo-reading";
  ref["title"] = "Reading: rivers and rain";
  ref["mime_type"] = "application/pdf";
  ref["data_url"] = kReferencePdf;
  ref["size_bytes"] = kReferencePdfBytes;
  return assignment(kDemoMorningAssignmentId, "Reading response",
                    "Read the attached page and respond in one paragraph.",
                    Array{window("School mornings", false, 8, 12, 0)}, Array{Value(std::move(ref))});
}

std::string upper_trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of one query parameter, percent-decoded ("+" as a blank).
std::string query_value(std::string_view query, std::string_view name) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name && eq != std::string_view::npos) {
      std::string out;
      std::string_view v = pair.substr(eq + 1);
      for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '+') {
          out += ' ';
        } else if (v[i] == '%' && i + 2 < v.size() && hex_digit(v[i + 1]) >= 0 && hex_digit(v[i + 2]) >= 0) {
          out += static_cast<char>(hex_digit(v[i + 1]) * 16 + hex_digit(v[i + 2]));
          i += 2;
        } else {
          out += v[i];
        }
      }
      return out;
    }
    start = end + 1;
  }
  return "";
}

// The record as the teacher left it: the sample's fields, then what the teacher set on it.
Value with_feedback(Value assignment, FeedbackBook* feedback) {
  if (feedback) feedback->apply(assignment);
  return assignment;
}

}  // namespace

std::string demo_student_config(std::string_view join_code, FeedbackBook* feedback) {
  Object answer;
  if (upper_trimmed(join_code) == kDemoJoinCode) {
    answer["classroom"] = classroom();
    answer["assignments"] = Array{with_feedback(open_assignment(), feedback), with_feedback(morning_assignment(), feedback)};
  } else {
    answer["classroom"] = nullptr;
    answer["assignments"] = Array{};
  }
  return json::to_compact(Value(std::move(answer)));
}

ScriptedAnswer demo_student_assignment(std::string_view assignment_id, FeedbackBook* feedback) {
  Value a;
  if (assignment_id == kDemoOpenAssignmentId) a = open_assignment();
  else if (assignment_id == kDemoMorningAssignmentId) a = morning_assignment();
  else return ScriptedAnswer{404, R"({"error":"assignment not found"})"};
  Object answer;
  answer["classroom"] = classroom();
  answer["assignment"] = with_feedback(std::move(a), feedback);
  answer["linked_references"] = Array{};
  // The every-day assignment is open; the morning one is left to the program's own schedule check.
  answer["schedule_open"] = assignment_id == kDemoOpenAssignmentId;
  answer["session_end_at"] = nullptr;
  return ScriptedAnswer{200, json::to_compact(Value(std::move(answer)))};
}

void install_demo_classroom(TeacherService& service, std::shared_ptr<FeedbackBook> feedback) {
  service.set_handler(Endpoint::StudentConfig, [feedback](const RecordedRequest& r) {
    return ScriptedAnswer{200, demo_student_config(query_value(r.query, "join_code"), feedback.get())};
  });
  service.set_handler(Endpoint::StudentAssignment, [feedback](const RecordedRequest& r) {
    return demo_student_assignment(r.assignment_id.value_or(""), feedback.get());
  });
  if (feedback) install_feedback(service, feedback, std::string(kDemoJoinCode));
}

}  // namespace pw::testing
