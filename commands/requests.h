// The request records of the program's commands: what the page sends in the argument "request".
// They are read from the generic value the shell parsed; no code writes them back (the tests do, to
// see each field under its own key).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "documents/activity.h"
#include "json/record.h"
#include "json/value.h"

namespace pw::commands {

// Both keys must be present. A missing one fails the read with a "missing field" message, and no
// default is filled in.
struct JoinClassroomRequest {
  std::string code;
  std::string student_name;

  // The defaulted comparison goes member by member, which lets a read record be checked against
  // one built in code.
  bool operator==(const JoinClassroomRequest&) const = default;

  // json_name is the name that type and length errors quote, as in "expected struct ...".
  static constexpr std::string_view json_name = "JoinClassroomRequest";
  // Each entry pairs a key with the member it fills. The tuple's order is the order a record is
  // written in and the position each element takes in an array form, so reordering the entries
  // changes both.
  static constexpr auto json_fields() {
    using R = JoinClassroomRequest;
    return std::tuple{json::required("code", &R::code), json::required("student_name", &R::student_name)};
  }
};

struct LeaveClassroomRequest {
  std::string classroom_id;

  bool operator==(const LeaveClassroomRequest&) const = default;

  static constexpr std::string_view json_name = "LeaveClassroomRequest";
  static constexpr auto json_fields() {
    return std::tuple{json::required("classroom_id", &LeaveClassroomRequest::classroom_id)};
  }
};

// An assignment and the student working on it. Records of this shape differ only in the name their
// errors carry, so one template serves them.
template <json::Name N>
struct AssignmentStudentRequest {
  std::string assignment_id;
  std::string student_name;

  bool operator==(const AssignmentStudentRequest&) const = default;

  // The string literal given as N becomes json_name. Each instantiation is therefore its own type:
  // LoadAssignmentRequest and CloseAssignmentSessionRequest share fields but cannot be compared or
  // assigned to each other.
  static constexpr std::string_view json_name = N.view();
  static constexpr auto json_fields() {
    using R = AssignmentStudentRequest;
    return std::tuple{json::required("assignment_id", &R::assignment_id),
                      json::required("student_name", &R::student_name)};
  }
};
using LoadAssignmentRequest = AssignmentStudentRequest<"LoadAssignmentRequest">;
using CloseAssignmentSessionRequest = AssignmentStudentRequest<"CloseAssignmentSessionRequest">;

struct CheckInputAllowedRequest {
  std::string assignment_id;
  std::string student_name;
  // focused is read with json::required, so its false initializer only matters for records built
  // in code and never stands in for a missing key.
  bool focused = false;

  bool operator==(const CheckInputAllowedRequest&) const = default;

  static constexpr std::string_view json_name = "CheckInputAllowedRequest";
  static constexpr auto json_fields() {
    using R = CheckInputAllowedRequest;
    return std::tuple{json::required("assignment_id", &R::assignment_id),
                      json::required("student_name", &R::student_name), json::required("focused", &R::focused)};
  }
};

// A request of the student to the teacher, with an optional note.
template <json::Name N>
struct StudentNoteRequest {
  std::string assignment_id;
  std::string student_name;
  // note is the only key here read with json::optional; the two identifiers stay required.
  std::optional<std::string> note;

  bool operator==(const StudentNoteRequest&) const = default;

  // Built the same way as AssignmentStudentRequest, so the two aliases differ only in the name
  // their errors carry.
  static constexpr std::string_view json_name = N.view();
  static constexpr auto json_fields() {
    using R = StudentNoteRequest;
    return std::tuple{json::required("assignment_id", &R::assignment_id),
                      json::required("student_name", &R::student_name), json::optional("note", &R::note)};
  }
};
using AssignmentAccessRequestInput = StudentNoteRequest<"AssignmentAccessRequestInput">;
using AssignmentFeedbackRequestInput = StudentNoteRequest<"AssignmentFeedbackRequestInput">;

struct ResolveFeedbackAnnotationRequest {
  std::string assignment_id;
  std::string student_name;
  // annotation_key is taken as sent, a plain required string.
  std::string annotation_key;

  bool operator==(const ResolveFeedbackAnnotationRequest&) const = default;

  static constexpr std::string_view json_name = "ResolveFeedbackAnnotationRequest";
  static constexpr auto json_fields() {
    using R = ResolveFeedbackAnnotationRequest;
    return std::tuple{json::required("assignment_id", &R::assignment_id),
                      json::required("student_name", &R::student_name),
                      json::required("annotation_key", &R::annotation_key)};
  }
};

struct ReferencePdfMaterializeRequest {
  std::string assignment_id;
  std::string document_id;
  // data_url is kept as text; nothing in this record splits or decodes it.
  std::string data_url;

  bool operator==(const ReferencePdfMaterializeRequest&) const = default;

  static constexpr std::string_view json_name = "ReferencePdfMaterializeRequest";
  static constexpr auto json_fields() {
    using R = ReferencePdfMaterializeRequest;
    return std::tuple{json::required("assignment_id", &R::assignment_id),
                      json::required("document_id", &R::document_id), json::required("data_url", &R::data_url)};
  }
};

struct ExportDocumentRequest {
  std::string filename;
  std::string mime_type;
  // data_base64 is read as a string, and no decoding happens while it is read.
  std::string data_base64;

  bool operator==(const ExportDocumentRequest&) const = default;

  static constexpr std::string_view json_name = "ExportDocumentRequest";
  static constexpr auto json_fields() {
    using R = ExportDocumentRequest;
    return std::tuple{json::required("filename", &R::filename), json::required("mime_type", &R::mime_type),
                      json::required("data_base64", &R::data_base64)};
  }
};

struct DebugLogRequest {
  std::string event;
  // details is read with json::optional, unlike event, which is required.
  std::optional<std::string> details;

  bool operator==(const DebugLogRequest&) const = default;

  static constexpr std::string_view json_name = "DebugLogRequest";
  static constexpr auto json_fields() {
    return std::tuple{json::required("event", &DebugLogRequest::event),
                      json::optional("details", &DebugLogRequest::details)};
  }
};

struct CheckSpellingRequest {
  std::string text;
  // language is read with json::optional, while text is required.
  std::optional<std::string> language;

  bool operator==(const CheckSpellingRequest&) const = default;

  static constexpr std::string_view json_name = "CheckSpellingRequest";
  static constexpr auto json_fields() {
    return std::tuple{json::required("text", &CheckSpellingRequest::text),
                      json::optional("language", &CheckSpellingRequest::language)};
  }
};

struct SaveDocumentRequest {
  std::string assignment_id;
  std::string student_name;
  // markdown is required here, whereas the live-session request reads it with json::optional.
  std::string markdown;
  std::vector<json::Value> doc_history_entries;  // edit-history entries not yet saved, as sent
  // url_history and violations are required keys even though they are lists; an empty [] reads as
  // an empty list. Each element goes through the UrlVisit or PolicyViolationRecord fields, so a
  // negative t fails with "expected u64".
  std::vector<documents::UrlVisit> url_history;
  std::vector<documents::PolicyViolationRecord> violations;
  bool focused = false;

  bool operator==(const SaveDocumentRequest&) const = default;

  static constexpr std::string_view json_name = "SaveDocumentRequest";
  static constexpr auto json_fields() {
    using R = SaveDocumentRequest;
    return std::tuple{json::required("assignment_id", &R::assignment_id),
                      json::required("student_name", &R::student_name), json::required("markdown", &R::markdown),
                      json::defaulted("doc_history_entries", &R::doc_history_entries),
                      json::required("url_history", &R::url_history), json::required("violations", &R::violations),
                      json::required("focused", &R::focused)};
  }
};

struct BrowserViewportRequest {
  std::string assignment_id;
  std::optional<std::string> url;
  // All five numbers are required; the zero initializers only hold in a default-built record.
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double zoom_factor = 0;
  bool visible = false;

  bool operator==(const BrowserViewportRequest&) const = default;

  static constexpr std::string_view json_name = "BrowserViewportRequest";
  static constexpr auto json_fields() {
    using R = BrowserViewportRequest;
    return std::tuple{json::required("assignment_id", &R::assignment_id), json::optional("url", &R::url),
                      json::required("x", &R::x), json::required("y", &R::y), json::required("width", &R::width),
                      json::required("height", &R::height), json::required("zoom_factor", &R::zoom_factor),
                      json::required("visible", &R::visible)};
  }
};

struct NavigateBrowserRequest {
  std::string assignment_id;
  // url is required here, while the viewport request reads it with json::optional.
  std::string url;

  bool operator==(const NavigateBrowserRequest&) const = default;

  static constexpr std::string_view json_name = "NavigateBrowserRequest";
  static constexpr auto json_fields() {
    using R = NavigateBrowserRequest;
    return std::tuple{json::required("assignment_id", &R::assignment_id), json::required("url", &R::url)};
  }
};

struct BrowserFindRequest {
  std::string query;

  bool operator==(const BrowserFindRequest&) const = default;

  static constexpr std::string_view json_name = "BrowserFindRequest";
  static constexpr auto json_fields() { return std::tuple{json::required("query", &BrowserFindRequest::query)}; }
};

struct BrowserEdgeScrollRequest {
  // delta_y is a double, so it may be negative.
  double delta_y = 0;

  bool operator==(const BrowserEdgeScrollRequest&) const = default;

  static constexpr std::string_view json_name = "BrowserEdgeScrollRequest";
  static constexpr auto json_fields() {
    return std::tuple{json::required("delta_y", &BrowserEdgeScrollRequest::delta_y)};
  }
};

// The "request" argument of publish_live_session. Read only, never written back.
struct PublishLiveSessionRequest {
  // Only five keys are required: assignment_id, student_name, url_history, violations and focused.
  // Every other key is read either with json::optional or with json::defaulted.
  std::string assignment_id;
  std::string student_name;
  std::optional<std::string> markdown;
  std::vector<json::Value> doc_history_entries;  // entries newer than the acknowledged base, as sent
  // history_base_count is read through OptionalUsize, so a bad value reports "expected usize".
  // history_base_t keeps its type's default codec. Both are defaulted, so either key may be
  // absent.
  std::optional<uint64_t> history_base_count;
  std::optional<uint64_t> history_base_t;
  std::optional<std::string> current_text_checkpoint;
  std::optional<std::string> current_text;
  std::optional<std::string> last_activity_at;
  std::vector<documents::UrlVisit> url_history;
  std::vector<documents::PolicyViolationRecord> violations;
  std::optional<std::string> current_url;
  std::optional<std::string> current_url_title;
  std::vector<documents::FocusEvent> focus_events;
  bool focused = false;
  // include_replay is defaulted, so a request without the key reads it as false.
  bool include_replay = false;

  bool operator==(const PublishLiveSessionRequest&) const = default;

  static constexpr std::string_view json_name = "PublishLiveSessionRequest";
  static constexpr auto json_fields() {
    using R = PublishLiveSessionRequest;
    using OptionalUsize = json::OptionalCodec<uint64_t, json::UsizeCodec>;
    // OptionalUsize is named explicitly in json::defaulted because the member's own type would
    // otherwise choose the codec, as the TextChange fields that name UsizeCodec also show.
    return std::tuple{json::required("assignment_id", &R::assignment_id),
                      json::required("student_name", &R::student_name),
                      json::optional("markdown", &R::markdown),
                      json::defaulted("doc_history_entries", &R::doc_history_entries),
                      json::defaulted<OptionalUsize>("history_base_count", &R::history_base_count),
                      json::defaulted("history_base_t", &R::history_base_t),
                      json::optional("current_text_checkpoint", &R::current_text_checkpoint),
                      json::optional("current_text", &R::current_text),
                      json::optional("last_activity_at", &R::last_activity_at),
                      json::required("url_history", &R::url_history),
                      json::required("violations", &R::violations),
                      json::optional("current_url", &R::current_url),
                      json::optional("current_url_title", &R::current_url_title),
                      json::defaulted("focus_events", &R::focus_events),
                      json::required("focused", &R::focused),
                      json::defaulted("include_replay", &R::include_replay)};
  }
};

}  // namespace pw::commands
