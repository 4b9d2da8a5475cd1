// Golden compact JSON of every reply record and event payload: key order, nulls, empty lists.
#include <gtest/gtest.h>

#include <limits>

#include "commands/events.h"
#include "commands/replies.h"

namespace pw::commands {
namespace {

// Only id and title are set. Its compact JSON is computed once and spliced into several goldens,
// so these tests do not pin Assignment's own layout.
records::Assignment sample_assignment() {
  records::Assignment a;
  a.id = "a1";
  a.title = "Essay";
  return a;
}

TEST(ReplyRecords, Golden) {
  const std::string assignment = json::to_compact(sample_assignment());
  // Built positionally. The golden below shows the key order classroom_id, classroom_name,
  // join_code, student_name, joined_at.
  records::ClassroomMembership m{"c1", "Class", "JC-1", "Ana", "2026-01-01T08:00:00+01:00"};

  // Sets only the version, monitoring and VM fields. The golden then shows the defaults: both
  // lists as "[]", hid_active false and active_assignment_id null.
  BootstrapPayload blocked;
  blocked.app_version = "0.1.1";
  blocked.app_release_id = "0.1.1-20260517.025420";
  blocked.input_monitoring = "monitor";
  blocked.vm_blocked = true;
  blocked.security_block_reason = "Penwright cannot be used inside a virtual machine.";
  EXPECT_EQ(json::to_compact(blocked),
            R"({"assignments":[],"memberships":[],"app_version":"0.1.1","app_release_id":"0.1.1-20260517.025420","input_monitoring":"monitor","hid_active":false,"vm_blocked":true,"security_block_reason":"Penwright cannot be used inside a virtual machine.","active_assignment_id":null})");
  // The reverse of the payload above: the lists and active id are set, so the version and
  // monitoring strings stay empty and are written as "".
  BootstrapPayload full;
  full.assignments = {sample_assignment()};
  full.memberships = {m};
  full.hid_active = true;
  full.active_assignment_id = "a1";
  EXPECT_EQ(json::to_compact(full),
            R"({"assignments":[)" + assignment +
                R"(],"memberships":[{"classroom_id":"c1","classroom_name":"Class","join_code":"JC-1","student_name":"Ana","joined_at":"2026-01-01T08:00:00+01:00"}],"app_version":"","app_release_id":"","input_monitoring":"","hid_active":true,"vm_blocked":false,"security_block_reason":null,"active_assignment_id":"a1"})");

  AssignmentSessionPayload session;
  session.assignment = sample_assignment();
  session.student_name = "Ana";
  // The golden checks that a quote and a newline are escaped as \" and \n.
  session.markdown = "# \"Hi\"\n";
  session.doc_history_count = 2;
  // The golden expects exactly 18446744073709551615, a value a double would round.
  session.doc_history_last_t_ms = std::numeric_limits<uint64_t>::max();
  session.url_history = {{5, "https://x/é", true, "embedded_navigation"}};
  session.violations = {{6, "paste", "p"}};
  // The placeholder fills url, title and body_preview. Its golden shows the other summary fields
  // as "[]" or null.
  session.browser_page = placeholder_page_summary("https://example.org/");
  session.current_url = "https://example.org/";
  session.schedule_open = true;
  session.input_monitoring = "m";
  EXPECT_EQ(json::to_compact(session),
            R"({"assignment":)" + assignment +
                R"(,"student_name":"Ana","markdown":"# \"Hi\"\n","doc_history_count":2,"doc_history_last_t_ms":18446744073709551615,"url_history":[{"t":5,"url":"https://x/é","allowed":true,"source":"embedded_navigation"}],"violations":[{"t":6,"kind":"paste","detail":"p"}],"browser_page":{"url":"https://example.org/","title":"Study browser ready","body_preview":"The embedded browser will open here when the student enables the research pane.","sections":[],"links":[],"byline":null,"excerpt":null,"site_name":null,"content_type":null,"read_time_minutes":null},"current_url":"https://example.org/","current_url_title":null,"linked_references":[],"schedule_open":true,"session_end_at":null,"input_monitoring":"m","hid_active":false})");

  // Only browser_page is serialised here. The first section has no heading, so it checks a null
  // heading next to a set one.
  AssignmentSessionPayload empty_page;
  empty_page.browser_page.sections = {{std::nullopt, "b"}, {"H", "c"}};
  empty_page.browser_page.links = {{"T", "u"}};
  empty_page.browser_page.read_time_minutes = 3;
  std::string page = json::to_compact(empty_page.browser_page);
  EXPECT_EQ(page,
            R"({"url":"","title":"","body_preview":"","sections":[{"heading":null,"body":"b"},{"heading":"H","body":"c"}],"links":[{"title":"T","url":"u"}],"byline":null,"excerpt":null,"site_name":null,"content_type":null,"read_time_minutes":3})");

  ActiveAssignmentPayload active;
  active.assignment = sample_assignment();
  active.session_end_at = "2026-01-01T10:00:00+01:00";
  active.input_monitoring = "m";
  active.hid_active = true;
  EXPECT_EQ(json::to_compact(active),
            R"({"assignment":)" + assignment +
                R"(,"linked_references":[],"schedule_open":false,"session_end_at":"2026-01-01T10:00:00+01:00","input_monitoring":"m","hid_active":true})");

  // Positional in member order: status, persisted false, schedule_open true, no end time,
  // hid_active true, then monitoring "m".
  SaveDocumentResponse locked{std::string(kEditingLocked), false, true, std::nullopt, true, "m"};
  EXPECT_EQ(json::to_compact(locked),
            R"({"status":"Editing is locked right now.","persisted":false,"schedule_open":true,"session_end_at":null,"hid_active":true,"input_monitoring":"m"})");
  // The cancelled export keeps the path key, as null.
  EXPECT_EQ(json::to_compact(ExportDocumentResponse{std::nullopt, true}), R"({"path":null,"cancelled":true})");
  EXPECT_EQ(json::to_compact(ExportDocumentResponse{"/home/a/e.docx", false}),
            R"({"path":"/home/a/e.docx","cancelled":false})");
  EXPECT_EQ(json::to_compact(ReferencePdfMaterializeResponse{"/p/r.pdf"}), R"({"path":"/p/r.pdf"})");
  EXPECT_EQ(json::to_compact(BrowserCommandResponse{"Page ready."}), R"({"status":"Page ready."})");
  // An empty list of records is written as "[]", not null.
  EXPECT_EQ(json::to_compact(std::vector<SpellingRange>{}), "[]");
  EXPECT_EQ(json::to_compact(std::vector<SpellingRange>{{1, 4}}), R"([{"start":1,"end":4}])");
}

TEST(EventPayloads, Golden) {
  EXPECT_EQ(json::to_compact(LockdownViolationPayload{"fullscreen-exited", "Attempted to leave fullscreen."}),
            R"({"state":"fullscreen-exited","reason":"Attempted to leave fullscreen."})");
  // Each emitter is paired with its full golden text, so a change to any fixed message, flag or
  // source shows up here.
  const std::pair<BrowserEventPayload, const char*> cases[] = {
      {page_visit_event("https://x/", std::nullopt),
       R"({"kind":"visit","url":"https://x/","title":null,"loading":true,"message":"Loading page…","allowed":true,"source":"embedded_navigation"})"},
      {page_visit_event("https://x/", "student_navigation"),
       R"({"kind":"visit","url":"https://x/","title":null,"loading":true,"message":"Loading page…","allowed":true,"source":"student_navigation"})"},
      {page_loaded_event("https://x/"),
       R"({"kind":"load","url":"https://x/","title":null,"loading":false,"message":"Page ready.","allowed":true,"source":null})"},
      {page_failed_event("http://127.0.0.1:9/", "Could not load 127.0.0.1: the site refused the connection."),
       R"({"kind":"load_failed","url":"http://127.0.0.1:9/","title":null,"loading":false,"message":"Could not load 127.0.0.1: the site refused the connection.","allowed":true,"source":null})"},
      {title_changed_event("A \"title\""),
       R"({"kind":"title","url":null,"title":"A \"title\"","loading":null,"message":null,"allowed":null,"source":null})"},
      {navigation_blocked_event("https://bad/", "blocked_navigation"),
       R"({"kind":"blocked","url":"https://bad/","title":null,"loading":false,"message":"That site is not on the teacher allowlist.","allowed":false,"source":"blocked_navigation"})"},
      {popup_redirected_event("https://x/p"),
       R"({"kind":"popup_redirected","url":"https://x/p","title":null,"loading":null,"message":"Opened requested link in the study browser.","allowed":true,"source":"new_window_redirect"})"},
      {download_blocked_event("https://x/f.zip"),
       R"({"kind":"download_blocked","url":"https://x/f.zip","title":null,"loading":null,"message":"Downloads are blocked in the study browser.","allowed":false,"source":"download"})"},
  };
  // Compares every case, and each compared string is the whole compact object.
  for (const auto& [payload, golden] : cases) EXPECT_EQ(json::to_compact(payload), golden);
}

TEST(EventPayloads, EdgeScrollDelta) {
  // Both signs just below the 0.5 threshold give no payload, while 0.5 itself is accepted below
  // because the check is "< 0.5".
  EXPECT_FALSE(edge_scroll_payload(0.49));
  EXPECT_FALSE(edge_scroll_payload(-0.49));
  EXPECT_FALSE(edge_scroll_payload(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(edge_scroll_payload(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(json::to_compact(*edge_scroll_payload(0.5)), R"({"kind":"edge_scroll","delta_y":0.5})");
  // -2000 is clamped to -900. Whole doubles are written with ".0", as in -900.0, while 0.5 stays
  // 0.5.
  EXPECT_EQ(json::to_compact(*edge_scroll_payload(-2000)), R"({"kind":"edge_scroll","delta_y":-900.0})");
  EXPECT_EQ(json::to_compact(*edge_scroll_payload(1200)), R"({"kind":"edge_scroll","delta_y":900.0})");
  // -120 is inside the range, so it passes unchanged and is written as -120.0.
  EXPECT_EQ(json::to_compact(*edge_scroll_payload(-120)), R"({"kind":"edge_scroll","delta_y":-120.0})");
}

}  // namespace
}  // namespace pw::commands
