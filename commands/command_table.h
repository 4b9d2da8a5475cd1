// The program's commands, each declared once as a type (command.h), and their table. The
// dispatcher checks each registration against its row, and the web application reads the same rows
// (ui/web/src/command_table.json, kept equal to command_table_json() by a test).
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.h"
#include "commands/replies.h"
#include "commands/requests.h"

namespace pw::commands {

// clang-format off
struct LoadBootstrap
    : Command<"load_bootstrap", Kind::Sync, NoRequest, BootstrapPayload,
              OnBlocked::BlockedPayload, Arg::Runtime> {};
// Async and takes no arguments, not even the runtime state LoadBootstrap reads; like
// LoadBootstrap, its body answers the blocked payload itself.
struct SyncBootstrap
    : Command<"sync_bootstrap", Kind::Async, NoRequest, BootstrapPayload,
              OnBlocked::BlockedPayload> {};
struct JoinClassroom
    : Command<"join_classroom", Kind::Sync, JoinClassroomRequest, BootstrapPayload,
              OnBlocked::Rejected, Arg::Request, Arg::Runtime> {};
struct LeaveClassroom
    : Command<"leave_classroom", Kind::Sync, LeaveClassroomRequest, BootstrapPayload,
              OnBlocked::Rejected, Arg::Request, Arg::Runtime> {};
// Takes all four managed and application arguments, extracted in this order.
struct LoadAssignment
    : Command<"load_assignment", Kind::Sync, LoadAssignmentRequest, AssignmentSessionPayload,
              OnBlocked::Rejected, Arg::Request, Arg::Runtime, Arg::Browser, Arg::App> {};
struct StartAssignmentSession
    : Command<"start_assignment_session", Kind::Sync, LoadAssignmentRequest, Null,
              OnBlocked::Rejected, Arg::Request, Arg::App> {};
// The request type is std::optional, so the row is marked request_optional and a missing or null
// "request" reaches the body as no value. NotConsulted lets a session close even when the block
// reason is set.
struct CloseAssignmentSession
    : Command<"close_assignment_session", Kind::Sync, std::optional<CloseAssignmentSessionRequest>, Null,
              OnBlocked::NotConsulted, Arg::Request, Arg::Browser, Arg::App> {};
// AnswerFalse passes Command's static_assert only because the reply is bool; when the block reason
// is set the call answers false without running the body.
struct CheckInputAllowed
    : Command<"check_input_allowed", Kind::Sync, CheckInputAllowedRequest, bool,
              OnBlocked::AnswerFalse, Arg::Request, Arg::Runtime> {};
struct RefreshActiveAssignment
    : Command<"refresh_active_assignment", Kind::Async, LoadAssignmentRequest, ActiveAssignmentPayload,
              OnBlocked::Rejected, Arg::Request, Arg::Browser, Arg::App> {};
struct SaveDocument
    : Command<"save_document", Kind::Async, SaveDocumentRequest, SaveDocumentResponse,
              OnBlocked::Rejected, Arg::Request, Arg::Runtime> {};
struct PublishLiveSession
    : Command<"publish_live_session", Kind::Async, PublishLiveSessionRequest, PublishLiveSessionResponse,
              OnBlocked::Rejected, Arg::Request, Arg::Runtime> {};
// Lists App before Request, and the arguments are extracted in the order listed here.
struct ExportDocument
    : Command<"export_document", Kind::Async, ExportDocumentRequest, ExportDocumentResponse,
              OnBlocked::Rejected, Arg::App, Arg::Request> {};
struct MaterializeReferencePdf
    : Command<"materialize_reference_pdf", Kind::Async, ReferencePdfMaterializeRequest,
              ReferencePdfMaterializeResponse, OnBlocked::Rejected, Arg::Request> {};
struct RequestAssignmentAccess
    : Command<"request_assignment_access", Kind::Async, AssignmentAccessRequestInput, BootstrapPayload,
              OnBlocked::Rejected, Arg::Request, Arg::Runtime> {};
struct RequestAssignmentFeedback
    : Command<"request_assignment_feedback", Kind::Async, AssignmentFeedbackRequestInput, BootstrapPayload,
              OnBlocked::Rejected, Arg::Request, Arg::Runtime> {};
struct ResolveFeedbackAnnotation
    : Command<"resolve_feedback_annotation", Kind::Async, ResolveFeedbackAnnotationRequest, Null,
              OnBlocked::Rejected, Arg::Request> {};
struct SyncBrowserView
    : Command<"sync_browser_view", Kind::Sync, BrowserViewportRequest, BrowserCommandResponse,
              OnBlocked::Rejected, Arg::Request, Arg::Browser, Arg::App> {};
// Takes only the application and ignores the block reason, so the view can still be hidden while
// blocked.
struct HideBrowserView
    : Command<"hide_browser_view", Kind::Sync, NoRequest, Null,
              OnBlocked::NotConsulted, Arg::App> {};
struct NavigateBrowser
    : Command<"navigate_browser", Kind::Sync, NavigateBrowserRequest, BrowserCommandResponse,
              OnBlocked::Rejected, Arg::Request, Arg::Browser, Arg::App> {};
struct BrowserReload
    : Command<"browser_reload", Kind::Sync, NoRequest, BrowserCommandResponse,
              OnBlocked::Rejected, Arg::Browser, Arg::App> {};
struct BrowserHistoryBack
    : Command<"browser_history_back", Kind::Sync, NoRequest, BrowserCommandResponse,
              OnBlocked::Rejected, Arg::Browser, Arg::App> {};
struct BrowserHistoryForward
    : Command<"browser_history_forward", Kind::Sync, NoRequest, BrowserCommandResponse,
              OnBlocked::Rejected, Arg::Browser, Arg::App> {};
struct BrowserFind
    : Command<"browser_find", Kind::Sync, BrowserFindRequest, BrowserCommandResponse,
              OnBlocked::Rejected, Arg::Request, Arg::App> {};
struct BrowserEdgeScroll
    : Command<"browser_edge_scroll", Kind::Sync, BrowserEdgeScrollRequest, Null,
              OnBlocked::Rejected, Arg::Request, Arg::App> {};
// A list reply, so its table reply name is the record name in square brackets.
struct CheckSpelling
    : Command<"check_spelling", Kind::Sync, CheckSpellingRequest, std::vector<SpellingRange>,
              OnBlocked::NotConsulted, Arg::Request> {};
// MailtoUrl gives the row an empty request name, and the static_assert in Command requires exactly
// this argument for it.
struct OpenSupportEmail
    : Command<"open_support_email", Kind::Sync, MailtoUrl, Null,
              OnBlocked::NotConsulted, Arg::MailtoUrl> {};
struct StudentFrontendDebugLog
    : Command<"student_frontend_debug_log", Kind::Sync, DebugLogRequest, Null,
              OnBlocked::NotConsulted, Arg::Request> {};

// The program's commands, in the order of the table.
using ProgramCommands = CommandList<
    LoadBootstrap,
    SyncBootstrap,
    JoinClassroom,
    LeaveClassroom,
    LoadAssignment,
    StartAssignmentSession,
    CloseAssignmentSession,
    CheckInputAllowed,
    RefreshActiveAssignment,
    SaveDocument,
    PublishLiveSession,
    ExportDocument,
    MaterializeReferencePdf,
    RequestAssignmentAccess,
    RequestAssignmentFeedback,
    ResolveFeedbackAnnotation,
    SyncBrowserView,
    HideBrowserView,
    NavigateBrowser,
    BrowserReload,
    BrowserHistoryBack,
    BrowserHistoryForward,
    BrowserFind,
    BrowserEdgeScroll,
    CheckSpelling,
    OpenSupportEmail,
    StudentFrontendDebugLog>;
// clang-format on

inline constexpr std::array kCommandTable = ProgramCommands::table;
// Evaluated at compile time, so a repeated name fails the build; find_command_row returns the
// first match and would otherwise hide the later row.
static_assert(names_unique(kCommandTable), "each command is declared once");

// The row of a command name (exact, case-sensitive), or nullptr.
inline const CommandRow* find_command_row(std::string_view name) { return find_command_row(kCommandTable, name); }

// Whether the row takes the argument named key.
inline bool takes_argument(const CommandRow& row, std::string_view key) {
  // Compares with arg_name's text, so "mailtoUrl" matches Arg::MailtoUrl and the comparison is
  // case-sensitive.
  return std::ranges::any_of(row.arguments, [key](Arg arg) { return arg_name(arg) == key; });
}

// The program's table as the web application reads it.
inline std::string command_table_json() { return command_table_json(kCommandTable); }

}  // namespace pw::commands
