// The reply records of the program's commands, written as compact JSON with every key present.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "documents/activity.h"
#include "json/record.h"
#include "records/assignment.h"
#include "records/classroom.h"

namespace pw::commands {

// The launcher's view of the local store and of the program's state.
struct BootstrapPayload {
  // Written as "[]" when empty, since both lists are required keys.
  std::vector<records::Assignment> assignments;
  std::vector<records::ClassroomMembership> memberships;
  std::string app_version;
  std::string app_release_id;
  std::string input_monitoring;
  // Defaults to false, so a payload that never sets it still writes "hid_active":false.
  bool hid_active = false;
  bool vm_blocked = false;
  // Written as null when unset. The golden test sets it together with vm_blocked.
  std::optional<std::string> security_block_reason;
  // The assignment open in the window right now, when there is one: a page that starts while one is
  // open (its engine process ended and it was loaded again) opens it again.
  std::optional<std::string> active_assignment_id;

  static constexpr std::string_view json_name = "BootstrapPayload";
  static constexpr auto json_fields() {
    using R = BootstrapPayload;
    // Keys are written in this tuple's order, which the golden tests pin. Entries made with
    // json::optional still appear, as null, when their member is empty.
    return std::tuple{json::required("assignments", &R::assignments), json::required("memberships", &R::memberships),
                      json::required("app_version", &R::app_version),
                      json::required("app_release_id", &R::app_release_id),
                      json::required("input_monitoring", &R::input_monitoring),
                      json::required("hid_active", &R::hid_active), json::required("vm_blocked", &R::vm_blocked),
                      json::optional("security_block_reason", &R::security_block_reason),
                      json::optional("active_assignment_id", &R::active_assignment_id)};
  }
};

struct BrowserPageSection {
  // Null for a section that has no heading, as in {"heading":null,"body":"b"}.
  std::optional<std::string> heading;
  std::string body;

  static constexpr std::string_view json_name = "BrowserPageSection";
  static constexpr auto json_fields() {
    return std::tuple{json::optional("heading", &BrowserPageSection::heading),
                      json::required("body", &BrowserPageSection::body)};
  }
};

struct BrowserPageLink {
  std::string title;
  std::string url;

  static constexpr std::string_view json_name = "BrowserPageLink";
  static constexpr auto json_fields() {
    return std::tuple{json::required("title", &BrowserPageLink::title), json::required("url", &BrowserPageLink::url)};
  }
};

// A page summary for the resources panel.
struct BrowserPageSummary {
  // The three text fields are required keys, so an unset one is written as "" rather than omitted.
  std::string url;
  std::string title;
  std::string body_preview;
  std::vector<BrowserPageSection> sections;
  std::vector<BrowserPageLink> links;
  std::optional<std::string> byline;
  std::optional<std::string> excerpt;
  std::optional<std::string> site_name;
  std::optional<std::string> content_type;
  // Null when unset. The golden test writes 3 as a plain integer.
  std::optional<uint32_t> read_time_minutes;

  static constexpr std::string_view json_name = "BrowserPageSummary";
  static constexpr auto json_fields() {
    using R = BrowserPageSummary;
    // sections and links always appear, as "[]" when empty. The five trailing entries are written
    // as null when unset.
    return std::tuple{json::required("url", &R::url), json::required("title", &R::title),
                      json::required("body_preview", &R::body_preview), json::required("sections", &R::sections),
                      json::required("links", &R::links), json::optional("byline", &R::byline),
                      json::optional("excerpt", &R::excerpt), json::optional("site_name", &R::site_name),
                      json::optional("content_type", &R::content_type),
                      json::optional("read_time_minutes", &R::read_time_minutes)};
  }
};

// The summary shown before the study browser has opened a page: at the normalised home address.
BrowserPageSummary placeholder_page_summary(std::string url);

// Everything the writing workspace needs to open one assignment.
struct AssignmentSessionPayload {
  records::Assignment assignment;
  std::string student_name;
  std::string markdown;
  // The golden test writes the uint64 maximum as all twenty digits, so these counts are not
  // carried through a double.
  uint64_t doc_history_count = 0;
  uint64_t doc_history_last_t_ms = 0;
  std::vector<documents::UrlVisit> url_history;
  std::vector<documents::PolicyViolationRecord> violations;
  // An embedded record rather than an optional, so it is always written as an object, even when
  // its fields are empty.
  BrowserPageSummary browser_page;
  // The current url and its title are independent optionals; either can be null while the other is
  // set.
  std::optional<std::string> current_url;
  std::optional<std::string> current_url_title;
  // A required key, so an assignment with no linked references writes "[]".
  std::vector<records::LinkedAssignmentReference> linked_references;
  bool schedule_open = false;
  std::optional<std::string> session_end_at;
  std::string input_monitoring;
  bool hid_active = false;

  static constexpr std::string_view json_name = "AssignmentSessionPayload";
  static constexpr auto json_fields() {
    using R = AssignmentSessionPayload;
    // In this order input_monitoring comes before hid_active, and both come last. The golden test
    // checks this key order.
    return std::tuple{json::required("assignment", &R::assignment), json::required("student_name", &R::student_name),
                      json::required("markdown", &R::markdown),
                      json::required("doc_history_count", &R::doc_history_count),
                      json::required("doc_history_last_t_ms", &R::doc_history_last_t_ms),
                      json::required("url_history", &R::url_history), json::required("violations", &R::violations),
                      json::required("browser_page", &R::browser_page), json::optional("current_url", &R::current_url),
                      json::optional("current_url_title", &R::current_url_title),
                      json::required("linked_references", &R::linked_references),
                      json::required("schedule_open", &R::schedule_open),
                      json::optional("session_end_at", &R::session_end_at),
                      json::required("input_monitoring", &R::input_monitoring),
                      json::required("hid_active", &R::hid_active)};
  }
};

struct ActiveAssignmentPayload {
  // Carries the assignment and the schedule and monitoring fields of AssignmentSessionPayload, in
  // the same relative order, without the document, history or browser state.
  records::Assignment assignment;
  std::vector<records::LinkedAssignmentReference> linked_references;
  bool schedule_open = false;
  std::optional<std::string> session_end_at;
  std::string input_monitoring;
  bool hid_active = false;

  static constexpr std::string_view json_name = "ActiveAssignmentPayload";
  static constexpr auto json_fields() {
    using R = ActiveAssignmentPayload;
    // session_end_at is the only optional key here and is written as null when unset.
    return std::tuple{json::required("assignment", &R::assignment),
                      json::required("linked_references", &R::linked_references),
                      json::required("schedule_open", &R::schedule_open),
                      json::optional("session_end_at", &R::session_end_at),
                      json::required("input_monitoring", &R::input_monitoring),
                      json::required("hid_active", &R::hid_active)};
  }
};

// Status sentences for SaveDocumentResponse. The golden test sends kEditingLocked with persisted
// false.
inline constexpr std::string_view kAutosaveComplete = "Encrypted autosave complete.";
inline constexpr std::string_view kEditingLocked = "Editing is locked right now.";

// The keyboard guard's two values come before the monitoring text here, unlike the payloads above.
struct SaveDocumentResponse {
  std::string status;
  // False in the locked reply the golden test builds.
  bool persisted = false;
  bool schedule_open = false;
  std::optional<std::string> session_end_at;
  bool hid_active = false;
  std::string input_monitoring;

  static constexpr std::string_view json_name = "SaveDocumentResponse";
  static constexpr auto json_fields() {
    using R = SaveDocumentResponse;
    return std::tuple{json::required("status", &R::status), json::required("persisted", &R::persisted),
                      json::required("schedule_open", &R::schedule_open),
                      json::optional("session_end_at", &R::session_end_at),
                      json::required("hid_active", &R::hid_active),
                      json::required("input_monitoring", &R::input_monitoring)};
  }
};

struct ExportDocumentResponse {
  // The golden tests pair a null path with cancelled true and a set path with cancelled false.
  std::optional<std::string> path;  // none when the student cancelled the dialog
  bool cancelled = false;

  static constexpr std::string_view json_name = "ExportDocumentResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::optional("path", &ExportDocumentResponse::path),
                      json::required("cancelled", &ExportDocumentResponse::cancelled)};
  }
};

struct ReferencePdfMaterializeResponse {
  std::string path;

  static constexpr std::string_view json_name = "ReferencePdfMaterializeResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::required("path", &ReferencePdfMaterializeResponse::path)};
  }
};

struct BrowserCommandResponse {
  std::string status;

  static constexpr std::string_view json_name = "BrowserCommandResponse";
  static constexpr auto json_fields() { return std::tuple{json::required("status", &BrowserCommandResponse::status)}; }
};

struct SpellingRange {
  // Plain uint64 offsets. The golden test writes {1, 4} as {"start":1,"end":4}.
  uint64_t start = 0;
  uint64_t end = 0;

  static constexpr std::string_view json_name = "SpellingRange";
  static constexpr auto json_fields() {
    return std::tuple{json::required("start", &SpellingRange::start), json::required("end", &SpellingRange::end)};
  }
};

// The reply of publish_live_session: the service's acknowledgement passed on.
struct PublishLiveSessionResponse {
  std::string status;
  // Read and written through json::UsizeCodec, while latest_history_t uses the default codec for
  // its uint64 member.
  uint64_t accepted_history_count = 0;
  uint64_t latest_history_t = 0;
  bool needs_checkpoint = false;
  bool used_checkpoint = false;

  // The defaulted equality compares all five members memberwise, status included.
  bool operator==(const PublishLiveSessionResponse&) const = default;

  static constexpr std::string_view json_name = "PublishLiveSessionResponse";
  static constexpr auto json_fields() {
    using R = PublishLiveSessionResponse;
    // The key order is status, the two history numbers, then the two checkpoint flags, matching
    // the member order.
    return std::tuple{json::required("status", &R::status),
                      json::required<json::UsizeCodec>("accepted_history_count", &R::accepted_history_count),
                      json::required("latest_history_t", &R::latest_history_t),
                      json::required("needs_checkpoint", &R::needs_checkpoint),
                      json::required("used_checkpoint", &R::used_checkpoint)};
  }
};

}  // namespace pw::commands
