/*
 * Tests publishing a student's live session. The fixture saves assignment a1 and starts a scripted
 * teacher service. Each test calls publish_live_session_blocking and then checks three things: the
 * body the service received, the local copy in the live-sessions folder, and the reply. Together
 * they pin which source supplies the current text and history: request entries, request text, the
 * stored document, or a new document made from the starter. They also check that a replay goes out
 * only when asked for and carries the stored history, and which failures stop the command before
 * or after the post. A second group reads PublishLiveSessionRequest from object and array JSON and
 * checks the exact error texts.
 */
#include "workflow/live_publish.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "base/app_dirs.h"
#include "base/time.h"
#include "records/schedule.h"
#include "tests/service/teacher_service.h"
#include "workflow/document_service.h"
#include "workflow/store.h"
#include "workflow/test_support.h"

namespace pw::workflow {
namespace {

namespace fs = std::filesystem;
using documents::LiveStudentSession;
using support::entry;
using support::file_names;
using support::slurp;
using testing::Endpoint;

// A request read the way the command reads it: the minimal required members plus `extra`.
PublishLiveSessionRequest request(json::Object extra = {}) {
  // These five members are the ones the reader requires; the reading tests below show a request
  // missing url_history or focused is rejected.
  json::Object o{{"assignment_id", "a1"}, {"student_name", "Ana"}, {"url_history", json::Array{}},
                 {"violations", json::Array{}}, {"focused", false}};
  // insert_or_assign lets `extra` replace a default as well as add to it, as
  // FailuresBeforeAnythingIsWrittenOrSent does with assignment_id "nope".
  for (auto& [k, v] : extra) o.insert_or_assign(k, v);
  auto r = json::from_value<PublishLiveSessionRequest>(json::Value(std::move(o)));
  EXPECT_TRUE(r.ok()) << r.error();
  // A read failure is recorded by the EXPECT, and a default request is returned so the calling
  // test still runs and fails on its own checks.
  return r.ok() ? std::move(*r) : PublishLiveSessionRequest{};
}

// Each test starts with a temporary app folder holding assignment a1 and a running TeacherService;
// `hid` is what the hook callback reports at publish time.
class LivePublish : public support::TempAppDir {
 protected:
  void SetUp() override {
    support::TempAppDir::SetUp();
    // Creates the app folders, so the live-sessions folder exists unless a test removes it, as
    // AMissingLiveSessionsFolderIsIgnored does.
    ASSERT_TRUE(ensure_app_dirs(root).ok());
    a = support::assignment("a1", "Essay", "English");
    a.classroom_name = "Period 2";
    // The starter becomes the current text when the stored document is blank or missing, as
    // NothingSentReadsTheStoredDocument checks.
    a.starter_document = "# Starter";
    ASSERT_TRUE(workspace.store.save_assignment(a).ok());
    // Started only after the assignment is saved; TearDown stops the service before the base class
    // tears down the folder.
    ASSERT_TRUE(service.start().ok());
  }
  void TearDown() override {
    service.stop();
    support::TempAppDir::TearDown();
  }

  Result<PublishLiveSessionResponse> publish(PublishLiveSessionRequest r) {
    // The lambda captures `this`, so each publish reads `hid` as it is at that moment;
    // HookFlagIsReadForTheSnapshot flips it between calls.
    return publish_live_session_blocking(
        workspace, std::move(r), [this] { return hid; }, service::ServiceTarget{service.origin()});
  }
  // Some tests write unparsable text here to prove whether a publish reads or rewrites the stored
  // document.
  fs::path doc_file() { return root / "student" / "documents" / "a1.pwe"; }
  fs::path live_dir() { return root / "live-sessions"; }
  void store(const std::string& markdown, std::vector<json::Value> history) {
    auto p = new_edu_document_payload(a, "Ana", markdown);
    p.document.markdown = markdown;
    p.document.doc_history = std::move(history);
    // A fixed modified_at lets LastActivityFallsBackToTheWorkingDocument compare last_activity_at
    // as exact text, offset included.
    p.document.modified_at = "2024-05-01T08:00:00+02:00";
    ASSERT_TRUE(documents::write_edu_document(doc_file(), std::move(p), workspace.keys).ok());
  }
  // The snapshot the service received last, as text and as a record.
  std::string posted_body() {
    auto log = service.requests_to(Endpoint::LiveSessions);
    // An empty body when nothing was posted, which then makes posted() fail its EXPECT.
    return log.empty() ? std::string() : log.back().body;
  }
  LiveStudentSession posted() {
    auto s = json::read_text<documents::LiveStudentSession>(posted_body());
    EXPECT_TRUE(s.ok()) << s.error() << "\n" << posted_body();
    return s.ok() ? std::move(*s) : LiveStudentSession{};
  }
  bool posted_has_key(std::string_view key) {
    auto v = json::parse(posted_body());
    // Tests presence at the top level rather than value, telling an omitted member from one posted
    // empty or as a default.
    return v.ok() && v->find(key) != nullptr;
  }

  records::Assignment a;
  testing::TeacherService service;
  bool hid = false;
};

TEST_F(LivePublish, PostsTheExactSnapshotAndAnswersTheAcknowledgement) {
  // A per-student temporary access keyed by the lowercase name keeps the schedule open for "Ana",
  // so the snapshot shows schedule_open true.
  a.student_temporary_access_until = {{"ana", "2999-01-01T00:00:00Z"}};
  ASSERT_TRUE(workspace.store.save_assignment(a).ok());
  // The four fields of this answer are copied into the reply after the fixed "Presence updated."
  // status.
  service.script(Endpoint::LiveSessions,
                 {200, R"({"accepted_history_count":4,"latest_history_t":9,"needs_checkpoint":true,"used_checkpoint":true})"});
  hid = true;
  // The tail keeps an entry with an extra member and a non-object value unchanged, the non-blank
  // markdown "Hello" beats current_text "Hello plain", and a focus event with a negative time is
  // kept.
  auto r = request(json::Object{
      {"markdown", "Hello"},
      {"doc_history_entries", json::Array{json::Object{{"t", 5}, {"pos", 0}, {"del", ""}, {"ins", "Hello"}, {"extra", true}},
                                          "not an entry"}},
      {"history_base_count", 2},
      {"history_base_t", 7},
      {"current_text", "Hello plain"},
      {"last_activity_at", "2024-05-01T06:00:00Z"},
      {"url_history", json::Array{json::Object{{"t", 1}, {"url", "https://example.org/a"}, {"allowed", true},
                                               {"source", "embedded_navigation"}}}},
      {"violations", json::Array{json::Object{{"t", 2}, {"kind", "paste"}, {"detail", "blocked"}}}},
      {"current_url", "https://example.org/a"},
      {"current_url_title", nullptr},
      {"focus_events", json::Array{json::Object{{"t", -5}, {"state", "blurred"}},
                                   json::Object{{"t", 10}, {"state", "focused"}, {"reason", "click"}}}},
      {"focused", true}});
  // The two clock readings bound updated_at, the only member the publish generates itself.
  const Timestamp before = now_utc();
  auto reply = publish(std::move(r));
  const Timestamp after = now_utc();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(json::to_compact(*reply),
            R"({"status":"Presence updated.","accepted_history_count":4,"latest_history_t":9,"needs_checkpoint":true,"used_checkpoint":true})");

  const std::string body = posted_body();
  std::smatch m;
  // Anchored at the end of the body, the match proves updated_at is the last member and captures
  // its value.
  ASSERT_TRUE(std::regex_search(body, m, std::regex(R"re("updated_at":"([^"]*)"\}$)re"))) << body;
  auto updated = records::parse_rfc3339(m[1].str());
  ASSERT_TRUE(updated.ok()) << m[1].str();
  EXPECT_GE(updated->unix_seconds, before.unix_seconds);
  EXPECT_LE(updated->unix_seconds, after.unix_seconds);
  // position(0) - 1 drops the comma before "updated_at", and the added "}" closes the object
  // again, so everything but updated_at is compared byte for byte, member order included.
  EXPECT_EQ(body.substr(0, m.position(0) - 1) + "}",
            std::string(R"({"id":"Ana:a1","assignment_id":"a1","assignment_title":"Essay","course":"English",)"
                        R"("classroom":"Period 2","student_name":"Ana","current_text":"Hello","document_history":[],)"
                        R"("document_history_tail":[{"del":"","extra":true,"ins":"Hello","pos":0,"t":5},"not an entry"],)"
                        R"("history_base_count":2,"history_base_t":7,"keystroke_log":"",)"
                        R"("focus_events":[{"t":-5,"state":"blurred"},{"t":10,"state":"focused","reason":"click"}],)"
                        R"("current_url":"https://example.org/a","current_url_title":null,)"
                        R"("url_history":[{"t":1,"url":"https://example.org/a","allowed":true,"source":"embedded_navigation"}],)"
                        R"("violation_count":1,"violations":[{"t":2,"kind":"paste","detail":"blocked"}],)"
                        R"("last_activity_at":"2024-05-01T06:00:00Z","schedule_open":true,"focused":true,"hid_active":true,)"
                        R"("capture_replay":false,"replay_session_id":"replay:Ana:a1","client_platform":"linux",)"
                        R"("app_version":")") +
                std::string(documents::app_version()) + "\"}");
  // Without include_replay no replay is posted, and the snapshot carries capture_replay false.
  EXPECT_TRUE(service.requests_to(Endpoint::Replays).empty());
}

// The local copy is the posted record in its pretty form with two-space indentation, under the
// name live_session_file_name gives, as the only file in the folder.
TEST_F(LivePublish, KeepsTheSnapshotIndentedInTheLiveSessionsFolder) {
  ASSERT_TRUE(publish(request(json::Object{{"markdown", "Hi"}})).ok());
  const std::string name = live_session_file_name("Ana", "a1");
  ASSERT_EQ(file_names(live_dir()), std::set<std::string>{name});
  const fs::path file = live_dir() / name;
  EXPECT_EQ(slurp(file), documents::serialize_live_session_pretty(posted()));
  EXPECT_TRUE(slurp(file).starts_with("{\n  \"id\": \"Ana:a1\",\n")) << slurp(file);
}

// Entries alone, with no markdown or current_text, give an empty current text, an empty
// document_history and the entries as the tail; the stored file is neither read nor rewritten.
TEST_F(LivePublish, OnlyEntriesLeaveTheStoredDocumentUnread) {
  std::ofstream(doc_file()) << "{not a document";  // would fail the publish if it were read
  // An entry whose `t` is a string still passes through verbatim.
  const std::vector<json::Value> entries{entry(5, 0, "", "x"), json::Value(json::Object{{"t", "late"}})};
  auto reply = publish(request(json::Object{{"doc_history_entries", json::Array(entries)}}));
  ASSERT_TRUE(reply.ok()) << reply.error();
  const LiveStudentSession s = posted();
  EXPECT_EQ(s.current_text, "");
  EXPECT_TRUE(s.document_history.as_array().empty());
  EXPECT_EQ(s.document_history_tail, entries);
  EXPECT_EQ(slurp(doc_file()), "{not a document");
}

// With neither text nor entries, the stored document supplies text and history. Blank stored
// markdown with no history gives the starter with no history; with no file there is a new document
// whose one entry inserts the starter. In every case the tail key is omitted.
TEST_F(LivePublish, NothingSentReadsTheStoredDocument) {
  struct Case {
    const char* name;
    std::optional<std::pair<std::string, std::vector<json::Value>>> stored;
    std::string current_text;
    std::vector<json::Value> history;
  };
  const std::vector<json::Value> h{entry(0, 0, "", "Stored"), entry(4, 6, "", " text")};
  const Case cases[] = {
      {"stored text and history", std::pair{std::string("Stored text"), h}, "Stored text", h},
      {"blank, no history: the starter", std::pair{std::string(" "), std::vector<json::Value>{}}, "# Starter", {}},
      {"no file: a new document", std::nullopt, "# Starter", {entry(0, 0, "", "# Starter")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed first so that no case sees the file left by the previous one.
    fs::remove(doc_file());
    if (c.stored) store(c.stored->first, c.stored->second);
    ASSERT_TRUE(publish(request()).ok());
    const LiveStudentSession s = posted();
    EXPECT_EQ(s.current_text, c.current_text);
    EXPECT_EQ(s.document_history.as_array(), c.history);
    EXPECT_FALSE(posted_has_key("document_history_tail"));
    EXPECT_EQ(fs::exists(doc_file()), c.stored.has_value());  // publishing never creates the file
  }
}

// The snapshot carries only the request's tail with empty document_history, while the replay
// record pairs that snapshot with the stored history h; the stored file is left unchanged.
TEST_F(LivePublish, ReplayCarriesTheStoredHistoryWhileTheSnapshotCarriesTheTail) {
  const std::vector<json::Value> h{entry(0, 0, "", "Old")};
  store("Old", h);
  const std::string file_before = slurp(doc_file());
  const std::vector<json::Value> tail{entry(9, 3, "", " new")};
  auto reply = publish(request(json::Object{
      {"markdown", "Old new"}, {"doc_history_entries", json::Array(tail)}, {"include_replay", true}}));
  ASSERT_TRUE(reply.ok()) << reply.error();
  const LiveStudentSession s = posted();
  EXPECT_TRUE(s.document_history.as_array().empty());
  EXPECT_EQ(s.document_history_tail, tail);
  EXPECT_EQ(s.current_text, "Old new");
  EXPECT_TRUE(s.capture_replay);

  auto replays = service.requests_to(Endpoint::Replays);
  ASSERT_EQ(replays.size(), 1u);
  // replay_record_for builds the expected replay, so the posted replay body is compared with its
  // compact form byte for byte.
  const documents::ReplayRecord expected = documents::replay_record_for(s, h);
  EXPECT_EQ(replays[0].body, json::to_compact(expected));
  EXPECT_EQ(expected.id, "replay:Ana:a1");
  EXPECT_EQ(expected.document_history, h);
  EXPECT_EQ(slurp(doc_file()), file_before);
}

// Whitespace-only markdown falls back to current_text, and current_text sent alone is taken as is,
// whitespace too. Non-blank markdown beats current_text. Empty markdown with no current_text gives
// "", and a checkpoint alone also gives "".
TEST_F(LivePublish, CurrentTextChoice) {
  store("Stored", {entry(0, 0, "", "Stored")});  // never read: each request carries text
  struct Case {
    const char* name;
    json::Object fields;
    std::string current_text;
  };
  const Case cases[] = {
      {"white-space markdown, current_text sent", {{"markdown", "  \n"}, {"current_text", "Plain"}}, "Plain"},
      {"white-space current_text alone", {{"current_text", " \t"}}, " \t"},
      {"markdown with text wins", {{"markdown", "Hi"}, {"current_text", "Other"}}, "Hi"},
      {"empty markdown, no current_text", {{"markdown", ""}}, ""},
      {"only a checkpoint", {{"current_text_checkpoint", "# Check"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(publish(request(c.fields)).ok());
    const LiveStudentSession s = posted();
    EXPECT_EQ(s.current_text, c.current_text);
    // A document made from the request's text has only the request's history, here none.
    EXPECT_TRUE(s.document_history.as_array().empty());
  }
  // posted() returns the last post, which is the checkpoint-only case; the checkpoint is carried
  // separately from current_text.
  EXPECT_EQ(posted().current_text_checkpoint, "# Check");
}

// With a base count of 1 against the one stored entry, the posted history is empty and the text
// still comes from the stored document; history_base_t and current_text_checkpoint are omitted
// because the request did not send them.
TEST_F(LivePublish, AcknowledgedBaseSendsNoHistoryAndNoTailKey) {
  store("Stored", {entry(0, 0, "", "Stored")});
  ASSERT_TRUE(publish(request(json::Object{{"history_base_count", 1}})).ok());
  const LiveStudentSession s = posted();
  EXPECT_TRUE(s.document_history.as_array().empty());
  EXPECT_EQ(s.current_text, "Stored");
  EXPECT_FALSE(posted_has_key("document_history_tail"));
  EXPECT_TRUE(posted_has_key("history_base_count"));
  EXPECT_FALSE(posted_has_key("history_base_t"));
  EXPECT_FALSE(posted_has_key("current_text_checkpoint"));
}

// Without last_activity_at in the request, the snapshot takes the stored document's modified_at
// verbatim; for a new document it takes created_at.
TEST_F(LivePublish, LastActivityFallsBackToTheWorkingDocument) {
  store("Stored", {});
  ASSERT_TRUE(publish(request()).ok());
  EXPECT_EQ(posted().last_activity_at, "2024-05-01T08:00:00+02:00");

  // A new working document: the time it was made.
  const auto r = request(json::Object{{"markdown", "Hi"}});
  // Called directly rather than through publish, because created_at differs on every run and must
  // be read from the working document itself.
  auto working = working_document(workspace, r, a);
  ASSERT_TRUE(working.ok()) << working.error();
  const LivePublication pub = build_live_publication(r, a, *working, false);
  EXPECT_EQ(pub.session.last_activity_at, working->document.created_at);
  EXPECT_EQ(pub.replay.last_activity_at, working->document.created_at);
}

// Without a replay, the working document holds the request's entries and empty markdown, and the
// stored one is ignored; with include_replay it is the stored document.
TEST_F(LivePublish, WorkingDocumentWithoutReplayTakesTheRequestsHistory) {
  store("Stored", {entry(0, 0, "", "Stored")});
  const std::vector<json::Value> entries{entry(3, 6, "", "!")};
  auto working = working_document(workspace, request(json::Object{{"doc_history_entries", json::Array(entries)}}), a);
  ASSERT_TRUE(working.ok());
  EXPECT_EQ(working->document.doc_history, entries);
  EXPECT_EQ(working->document.markdown, "");
  EXPECT_EQ(working->student_name, "Ana");

  working = working_document(workspace,
      request(json::Object{{"doc_history_entries", json::Array(entries)}, {"include_replay", true}}), a);
  ASSERT_TRUE(working.ok());
  EXPECT_EQ(working->document.doc_history, std::vector<json::Value>{entry(0, 0, "", "Stored")});
  EXPECT_EQ(working->document.markdown, "Stored");
}

// The id joins student and assignment with ":" and no escaping, so "Ana:B" and "a1" give
// "Ana:B:a1", and the replay id only prefixes "replay:".
TEST_F(LivePublish, StudentNameWithAColonIsJoinedPlainly) {
  ASSERT_TRUE(publish(request(json::Object{{"student_name", "Ana:B"}, {"include_replay", true}})).ok());
  const LiveStudentSession s = posted();
  EXPECT_EQ(s.id, "Ana:B:a1");
  EXPECT_EQ(s.replay_session_id, "replay:Ana:B:a1");
  auto replays = service.requests_to(Endpoint::Replays);
  ASSERT_EQ(replays.size(), 1u);
  auto replay = json::parse(replays[0].body);
  ASSERT_TRUE(replay.ok());
  EXPECT_EQ(replay->find("id")->as_string(), "replay:Ana:B:a1");
  EXPECT_EQ(replay->find("live_session_id")->as_string(), "Ana:B:a1");
}

// A 409 answer is read like a 200; its missing used_checkpoint becomes false.
TEST_F(LivePublish, AConflictAnswerIsAnAcknowledgement) {
  service.script(Endpoint::LiveSessions, {409, R"({"accepted_history_count":3,"latest_history_t":8,"needs_checkpoint":true})"});
  auto reply = publish(request());
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, (PublishLiveSessionResponse{"Presence updated.", 3, 8, true, false}));
}

// The replay answer's 500 does not change the reply, which comes from the live-session answer
// alone; the replay is still attempted once.
TEST_F(LivePublish, AFailedReplayLeavesTheReplyAlone) {
  service.script(Endpoint::LiveSessions, {200, R"({"accepted_history_count":1,"latest_history_t":2})"});
  service.script(Endpoint::Replays, {500, ""});
  auto reply = publish(request(json::Object{{"include_replay", true}}));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, (PublishLiveSessionResponse{"Presence updated.", 1, 2, false, false}));
  EXPECT_EQ(service.requests_to(Endpoint::Replays).size(), 1u);
}

// The local copy is written before the post, and a failed post ends the command with the status
// line in its error, so no replay is sent.
TEST_F(LivePublish, AFailedPublishEndsTheCommandAfterTheLocalCopy) {
  service.script(Endpoint::LiveSessions, {500, "{}"});
  auto reply = publish(request(json::Object{{"include_replay", true}}));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "live session publish failed: 500 Internal Server Error");
  EXPECT_EQ(file_names(live_dir()).size(), 1u);
  EXPECT_TRUE(service.requests_to(Endpoint::Replays).empty());
}

// With the live-sessions folder gone, the publish still succeeds and posts once.
TEST_F(LivePublish, AMissingLiveSessionsFolderIsIgnored) {
  fs::remove_all(live_dir());
  auto reply = publish(request());
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(service.requests_to(Endpoint::LiveSessions).size(), 1u);
}

// An unknown assignment, or a stored document that will not load, fails before any request or
// file. The second error is load_edu_document's own text, with or without a replay.
TEST_F(LivePublish, FailuresBeforeAnythingIsWrittenOrSent) {
  auto reply = publish(request(json::Object{{"assignment_id", "nope"}}));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Assignment not found: nope");

  std::ofstream(doc_file()) << "{not a document";
  for (bool replay : {false, true}) {
    reply = publish(request(json::Object{{"include_replay", replay}}));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), documents::load_edu_document(doc_file(), workspace.keys).error());
  }
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_TRUE(file_names(live_dir()).empty());
}

TEST_F(LivePublish, HookFlagIsReadForTheSnapshot) {
  for (bool flag : {true, false}) {
    hid = flag;
    ASSERT_TRUE(publish(request()).ok());
    EXPECT_EQ(posted().hid_active, flag);
  }
}

// ---------------------------------------------------------------- reading the request

TEST(PublishLiveSessionRequestReading, MinimalObjectTakesTheDefaults) {
  // A null markdown reads as absent, missing lists read as empty, and include_replay defaults to
  // false.
  auto r = json::from_value<PublishLiveSessionRequest>(*json::parse(
      R"({"assignment_id":"a1","student_name":"Ana","url_history":[],"violations":[],"focused":true,"markdown":null})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->markdown || r->history_base_count || r->history_base_t || r->current_text_checkpoint ||
               r->current_text || r->last_activity_at || r->current_url || r->current_url_title);
  EXPECT_TRUE(r->doc_history_entries.empty());
  EXPECT_TRUE(r->focus_events.empty());
  EXPECT_TRUE(r->focused);
  EXPECT_FALSE(r->include_replay);
}

TEST(PublishLiveSessionRequestReading, FieldErrors) {
  const std::string base = R"("assignment_id":"a1","student_name":"Ana","url_history":[],"violations":[],"focused":true)";
  // Each case adds one member to a valid base; the last case shows that "Focused" is ignored while
  // the bad "focused" value is reported.
  const std::pair<std::string, std::string> cases[] = {
      {R"("include_replay":null)", "invalid type: null, expected a boolean"},
      {R"("history_base_count":-1)", "invalid value: integer `-1`, expected usize"},
      {R"("history_base_t":1.5)", "invalid type: floating point `1.5`, expected u64"},
      {R"("doc_history_entries":null)", "invalid type: null, expected a sequence"},
      {R"("focus_events":[{"t":18446744073709551615,"state":"x"}])",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {R"("url_history":[5])", "invalid type: integer `5`, expected struct UrlVisit"},
      {R"("url_history":[{"t":-1,"url":"u","allowed":true,"source":"s"}])", "invalid value: integer `-1`, expected u64"},
      {R"("violations":[{"t":1,"kind":"paste"}])", "missing field `detail`"},
      {R"("focus_events":[[5]])", "invalid length 1, expected struct FocusEvent with 3 elements"},
      {R"("focus_events":null)", "invalid type: null, expected a sequence"},
      {R"("markdown":5)", "invalid type: integer `5`, expected a string"},
      {R"("focused":null)", "invalid type: null, expected a boolean"},
      {R"("Focused":true,"focused":"yes")", "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& [member, text] : cases) {
    auto v = json::parse("{" + base + "," + member + "}");
    ASSERT_TRUE(v.ok()) << member;
    auto r = json::from_value<PublishLiveSessionRequest>(*v);
    ASSERT_FALSE(r.ok()) << member;
    EXPECT_EQ(r.error(), text) << member;
  }
  // Of the required members, url_history is the first reported missing here.
  auto r = json::from_value<PublishLiveSessionRequest>(*json::parse(R"({"assignment_id":"a1","student_name":"Ana"})"));
  EXPECT_EQ(r.error(), "missing field `url_history`");
  // A key spelled with another case is not the field.
  auto misspelt = json::from_value<PublishLiveSessionRequest>(*json::parse(
      R"({"assignment_id":"a1","student_name":"Ana","url_history":[],"violations":[],"Focused":true})"));
  EXPECT_EQ(misspelt.error(), "missing field `focused`");
  // Focus events in either form, a negative time and no reason accepted.
  auto events = json::from_value<PublishLiveSessionRequest>(*json::parse(
      R"({"assignment_id":"a1","student_name":"Ana","url_history":[],"violations":[],"focused":false,)"
      R"("focus_events":[{"t":-5,"state":"blurred"},[7,"focused"],[8,"focused","click"]]})"));
  ASSERT_TRUE(events.ok()) << events.error();
  ASSERT_EQ(events->focus_events.size(), 3u);
  EXPECT_EQ(events->focus_events[0].t, -5);
  EXPECT_FALSE(events->focus_events[0].reason.has_value());
  EXPECT_FALSE(events->focus_events[1].reason.has_value());
  EXPECT_EQ(events->focus_events[2].reason, "click");
}

// The array form has 16 positions. Lengths 15 and 16 are accepted, with include_replay false at
// 15, and 17 is rejected as too long.
TEST(PublishLiveSessionRequestReading, ArrayFormLengths) {
  const json::Array full{"a1",    "Ana",   nullptr, json::Array{}, nullptr,       nullptr, nullptr, nullptr,
                         nullptr, json::Array{}, json::Array{}, nullptr, nullptr, json::Array{}, true, true};
  for (size_t n = 0; n <= full.size() + 1; ++n) {
    json::Array arr(full.begin(), full.begin() + std::min(n, full.size()));
    // Only n == 17 reaches this, putting one extra null after all 16 positions.
    if (n > full.size()) arr.push_back(nullptr);
    auto r = json::from_value<PublishLiveSessionRequest>(json::Value(arr));
    if (n == 15 || n == 16) {
      ASSERT_TRUE(r.ok()) << n << ": " << r.error();
      EXPECT_EQ(r->include_replay, n == 16);
      continue;
    }
    ASSERT_FALSE(r.ok()) << n;
    if (n > 16) {
      EXPECT_EQ(r.error(), "invalid length 17, expected fewer elements in array");
      continue;
    }
    // Short arrays report a rounded-up length: n = 4 reports 6, n = 13 reports 14, and n = 8
    // reports 8.
    const size_t reported = (n >= 3 && n <= 6) ? 6 : (n == 13 || n == 14) ? 14 : n;
    EXPECT_EQ(r.error(), "invalid length " + std::to_string(reported) +
                             ", expected struct PublishLiveSessionRequest with 16 elements")
        << n;
  }
}

}  // namespace
}  // namespace pw::workflow
