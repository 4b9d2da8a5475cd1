// The table of the program's commands: one row per name with its kind, its arguments in the order
// they are extracted, its request and reply records and what it does on a blocked computer.
// Registration checks each command against its row, and the web application reads the same rows
// (ui/web/src/command_table.json, kept equal to command_table_json() by a test).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace pw::commands {

enum class Kind { Sync, Async };

// What a command does when the virtual-machine block reason is set.
enum class OnBlocked {
  BlockedPayload,  // the body answers the blocked form of its payload
  Rejected,        // the call is rejected with the reason before the body runs
  NotConsulted,    // the reason plays no part
  AnswerFalse,     // the call answers false without running the body
};

struct CommandSpec {
  std::string_view name;
  Kind kind;
  std::string_view arguments;  // argument keys, blank-separated, in extraction order
  std::string_view request;    // the request record's name; empty when the command takes none
  bool request_optional;       // a missing or null "request" gives none
  std::string_view reply;      // a record's name, "null", "boolean" or "[Record]" for a list
  OnBlocked on_blocked;
};

inline constexpr std::array<CommandSpec, 27> kCommandTable{{
    {"load_bootstrap", Kind::Sync, "runtime", "", false, "BootstrapPayload", OnBlocked::BlockedPayload},
    {"sync_bootstrap", Kind::Async, "", "", false, "BootstrapPayload", OnBlocked::BlockedPayload},
    {"join_classroom", Kind::Sync, "request runtime", "JoinClassroomRequest", false, "BootstrapPayload",
     OnBlocked::Rejected},
    {"leave_classroom", Kind::Sync, "request runtime", "LeaveClassroomRequest", false, "BootstrapPayload",
     OnBlocked::Rejected},
    {"load_assignment", Kind::Sync, "request runtime browser app", "LoadAssignmentRequest", false,
     "AssignmentSessionPayload", OnBlocked::Rejected},
    {"start_assignment_session", Kind::Sync, "request app", "LoadAssignmentRequest", false, "null",
     OnBlocked::Rejected},
    {"close_assignment_session", Kind::Sync, "request browser app", "CloseAssignmentSessionRequest", true, "null",
     OnBlocked::NotConsulted},
    {"check_input_allowed", Kind::Sync, "request runtime", "CheckInputAllowedRequest", false, "boolean",
     OnBlocked::AnswerFalse},
    {"refresh_active_assignment", Kind::Async, "request browser app", "LoadAssignmentRequest", false,
     "ActiveAssignmentPayload", OnBlocked::Rejected},
    {"save_document", Kind::Async, "request runtime", "SaveDocumentRequest", false, "SaveDocumentResponse",
     OnBlocked::Rejected},
    {"publish_live_session", Kind::Async, "request runtime", "PublishLiveSessionRequest", false,
     "PublishLiveSessionResponse", OnBlocked::Rejected},
    {"export_document", Kind::Async, "app request", "ExportDocumentRequest", false, "ExportDocumentResponse",
     OnBlocked::Rejected},
    {"materialize_reference_pdf", Kind::Async, "request", "ReferencePdfMaterializeRequest", false,
     "ReferencePdfMaterializeResponse", OnBlocked::Rejected},
    {"request_assignment_access", Kind::Async, "request runtime", "AssignmentAccessRequestInput", false,
     "BootstrapPayload", OnBlocked::Rejected},
    {"request_assignment_feedback", Kind::Async, "request runtime", "AssignmentFeedbackRequestInput", false,
     "BootstrapPayload", OnBlocked::Rejected},
    {"resolve_feedback_annotation", Kind::Async, "request", "ResolveFeedbackAnnotationRequest", false, "null",
     OnBlocked::Rejected},
    {"sync_browser_view", Kind::Sync, "request browser app", "BrowserViewportRequest", false,
     "BrowserCommandResponse", OnBlocked::Rejected},
    {"hide_browser_view", Kind::Sync, "app", "", false, "null", OnBlocked::NotConsulted},
    {"navigate_browser", Kind::Sync, "request browser app", "NavigateBrowserRequest", false,
     "BrowserCommandResponse", OnBlocked::Rejected},
    {"browser_reload", Kind::Sync, "browser app", "", false, "BrowserCommandResponse", OnBlocked::Rejected},
    {"browser_history_back", Kind::Sync, "browser app", "", false, "BrowserCommandResponse", OnBlocked::Rejected},
    {"browser_history_forward", Kind::Sync, "browser app", "", false, "BrowserCommandResponse",
     OnBlocked::Rejected},
    {"browser_find", Kind::Sync, "request app", "BrowserFindRequest", false, "BrowserCommandResponse",
     OnBlocked::Rejected},
    {"browser_edge_scroll", Kind::Sync, "request app", "BrowserEdgeScrollRequest", false, "null",
     OnBlocked::Rejected},
    {"check_spelling", Kind::Sync, "request", "CheckSpellingRequest", false, "[SpellingRange]",
     OnBlocked::NotConsulted},
    {"open_support_email", Kind::Sync, "mailtoUrl", "", false, "null", OnBlocked::NotConsulted},
    {"student_frontend_debug_log", Kind::Sync, "request", "DebugLogRequest", false, "null",
     OnBlocked::NotConsulted},
}};

// The row of a command name (exact, case-sensitive), or nullptr.
const CommandSpec* find_command_spec(std::string_view name);

// Whether the blank-separated argument list names key.
bool takes_argument(const CommandSpec& row, std::string_view key);

std::string_view kind_name(Kind kind);           // "sync", "async"
std::string_view on_blocked_name(OnBlocked on);  // "blocked_payload", "rejected", "not_consulted", "false"

// The table as the web application reads it: a JSON array of one object per row, written with
// two-space indentation and a final line break.
std::string command_table_json();

}  // namespace pw::commands
