// Every field of every document record, one at a time: read under its own key into its own member and
// written back under that key (see expect_each_field_under_its_own_key).
#include <gtest/gtest.h>

#include "documents/activity.h"
#include "documents/document_payload.h"
#include "documents/edu_document.h"
#include "documents/live_session.h"
#include "records/test_support.h"

namespace pw::documents {
namespace {

using records::test_support::expect_each_field_under_its_own_key;
using records::test_support::FieldRows;
using records::test_support::Members;
using records::test_support::object_text;

// Checks, one record type at a time, how each field maps to its JSON key. Each test gives
// expect_each_field_under_its_own_key three things: the key-to-JSON-text pairs its base record is
// expected to produce, that base record, and one row per field. A row names the key plus either a
// member pointer with a sample value or literal JSON text with a lambda that sets the same value.
// Builders such as visit(), violation() and focus_event() each pair with a k-constant holding the
// JSON text of what they build, and entry() makes a bare {"t":n} history item, so nested records
// reuse the same value and text. A key absent from a base list marks a field whose base value is
// not expected in the written text.
json::Value entry(uint64_t t) { return json::Value(json::Object{{"t", json::Value(t)}}); }

UrlVisit visit() {
  UrlVisit v;
  v.t = 1;
  v.url = "u";
  v.allowed = true;
  v.source = "s";
  return v;
}
// Text form of visit(). The url_history rows of three tests wrap it in brackets, so a change to
// either the builder or this text must be made to both.
constexpr std::string_view kVisit = R"({"t":1,"url":"u","allowed":true,"source":"s"})";

PolicyViolationRecord violation() {
  PolicyViolationRecord v;
  v.t = 1;
  v.kind = "k";
  v.detail = "d";
  return v;
}
// Text form of violation(), used as the whole base text of the PolicyViolationRecord test and, in
// brackets, by three violations rows.
constexpr std::string_view kViolation = R"({"t":1,"kind":"k","detail":"d"})";

FocusEvent focus_event() {
  FocusEvent e;
  e.t = 1;
  e.state = "focused";
  return e;
}
// Text form of focus_event(). It has no reason key because the builder leaves reason empty.
constexpr std::string_view kFocusEvent = R"({"t":1,"state":"focused"})";

TEST(RecordFields, UrlVisit) {
  using V = UrlVisit;
  using F = FieldRows<V>;
  // allowed is left at its default, and the base list expects that written as false rather than
  // left out.
  V base;
  base.t = 1;
  base.url = "u";
  base.source = "s";
  // The t sample 1700000000000000000 is above 2^53, so a double could not hold it exactly.
  expect_each_field_under_its_own_key<V>(
      {{"t", "1"}, {"url", R"("u")"}, {"allowed", "false"}, {"source", R"("s")"}}, base,
      {F::number("t", &V::t, 1700000000000000000ull), F::text("url", &V::url), F::flag("allowed", &V::allowed),
       F::text("source", &V::source)});
}

TEST(RecordFields, PolicyViolationRecord) {
  using V = PolicyViolationRecord;
  using F = FieldRows<V>;
  expect_each_field_under_its_own_key<V>(
      {{"t", "1"}, {"kind", R"("k")"}, {"detail", R"("d")"}}, violation(),
      {F::number("t", &V::t, 5), F::text("kind", &V::kind), F::text("detail", &V::detail)});
}

TEST(RecordFields, FocusEvent) {
  using E = FocusEvent;
  using F = FieldRows<E>;
  // t is checked with -5, so the field takes negative values. reason has no base key, so an empty
  // reason is expected to be left out while state is written.
  expect_each_field_under_its_own_key<E>({{"t", "1"}, {"state", R"("focused")"}}, focus_event(),
                                         {F::number("t", &E::t, int64_t{-5}), F::text("state", &E::state),
                                          F::text("reason", &E::reason)});
}

TEST(RecordFields, KeyEvent) {
  using K = KeyEvent;
  using F = FieldRows<K>;
  K base;
  base.t = 1;
  base.type = "keydown";
  // key and flags are expected as 0 at their defaults. suspicious, false in the base, has no base
  // key and shows up only in its own row.
  expect_each_field_under_its_own_key<K>(
      {{"t", "1"}, {"type", R"("keydown")"}, {"key", "0"}, {"flags", "0"}}, base,
      {F::number("t", &K::t, 9), F::text("type", &K::type), F::number("key", &K::key, 65),
       F::number("flags", &K::flags, 2), F::flag("suspicious", &K::suspicious)});
}

TEST(RecordFields, TextChange) {
  using T = TextChange;
  using F = FieldRows<T>;
  // A default-constructed change is the base. pos, del and ins appear as 0 and empty strings,
  // while the two cursor fields have no base key.
  expect_each_field_under_its_own_key<T>(
      {{"pos", "0"}, {"del", R"("")"}, {"ins", R"("")"}}, T{},
      {F::number("pos", &T::pos, 4), F::text("del", &T::del), F::text("ins", &T::ins),
       F::number("cursor_before", &T::cursor_before, 3), F::number("cursor_after", &T::cursor_after, 5)});
}

// Text of minimal_document(). It has no mode key for the Split mode it holds, and it has no theme,
// undo, keystroke, history or nonce keys while those are empty.
const Members kMinimalDocumentMembers = {
    {"markdown", R"("")"}, {"cursor", "0"}, {"created_at", R"("c")"}, {"modified_at", R"("m")"}};

// A document read without a mode is in Split mode (a new one is in Source mode).
DocumentPayload minimal_document() {
  DocumentPayload d;
  d.mode = DocMode::Split;
  d.created_at = "c";
  d.modified_at = "m";
  return d;
}

TEST(RecordFields, DocumentPayload) {
  using D = DocumentPayload;
  using F = FieldRows<D>;
  // Fields without a plain sample use F::row with expected JSON text and a lambda that sets the
  // matching value. For example, the undo_changes row builds a change with pos 1 and ins "x" and
  // expects both cursor fields written as 0.
  expect_each_field_under_its_own_key<D>(
      kMinimalDocumentMembers, minimal_document(),
      {F::text("markdown", &D::markdown), F::number("cursor", &D::cursor, 7),
       F::row("mode", R"("source")", [](D& d) { d.mode = DocMode::Source; }), F::text("theme", &D::theme),
       F::row("undo_changes", R"([{"pos":1,"del":"","ins":"x","cursor_before":0,"cursor_after":0}])",
              [](D& d) {
                TextChange c;
                c.pos = 1;
                c.ins = "x";
                d.undo_changes = {c};
              }),
       F::number("undo_index", &D::undo_index, 2),
       F::row("session_keystrokes", R"([{"t":1,"type":"k","key":65,"flags":0}])",
              [](D& d) {
                // The expected text for this keystroke has no suspicious key, matching the
                // KeyEvent base where a false suspicious is not written.
                KeyEvent k;
                k.t = 1;
                k.type = "k";
                k.key = 65;
                d.session_keystrokes = {k};
              }),
       F::row("doc_history", R"([{"t":5}])", [](D& d) { d.doc_history = {entry(5)}; }),
       F::text("session_nonce", &D::session_nonce), F::text("created_at", &D::created_at),
       F::text("modified_at", &D::modified_at),
       F::row("undo_revisions", R"(["r1"])", [](D& d) { d.undo_revisions = {"r1"}; })});
}

// Text of minimal_payload(). policy_snapshot is written as an empty object at its defaults, and
// document nests kMinimalDocumentMembers through object_text. url_history and violations are
// absent while empty.
const Members kMinimalPayloadMembers = {{"assignment_id", R"("a")"},     {"assignment_title", R"("t")"},
                                        {"assignment_course", R"("c")"}, {"policy_snapshot", "{}"},
                                        {"student_name", R"("s")"},      {"document", object_text(kMinimalDocumentMembers)}};

EduDocumentPayload minimal_payload() {
  EduDocumentPayload p;
  p.assignment_id = "a";
  p.assignment_title = "t";
  p.assignment_course = "c";
  p.student_name = "s";
  p.document = minimal_document();
  return p;
}

TEST(RecordFields, EduDocumentPayload) {
  using P = EduDocumentPayload;
  using F = FieldRows<P>;
  // The document row expects the whole nested document, still without a mode key because it stays
  // Split, with only markdown set to "hi" and cursor set to 2. The policy_snapshot row expects
  // only export_allowed once it is set.
  expect_each_field_under_its_own_key<P>(
      kMinimalPayloadMembers, minimal_payload(),
      {F::text("assignment_id", &P::assignment_id), F::text("assignment_title", &P::assignment_title),
       F::text("assignment_course", &P::assignment_course),
       F::row("policy_snapshot", R"({"export_allowed":true})", [](P& p) { p.policy_snapshot.export_allowed = true; }),
       F::text("student_name", &P::student_name),
       F::row("document", R"({"markdown":"hi","cursor":2,"created_at":"c","modified_at":"m"})",
              [](P& p) {
                p.document.markdown = "hi";
                p.document.cursor = 2;
              }),
       F::row("url_history", "[" + std::string(kVisit) + "]", [](P& p) { p.url_history = {visit()}; }),
       F::row("violations", "[" + std::string(kViolation) + "]", [](P& p) { p.violations = {violation()}; })});
}

TEST(RecordFields, EduDocument) {
  using D = EduDocument;
  using F = FieldRows<D>;
  D base;
  base.payload = minimal_payload();
  // By default, version is 1, format is "penwright-edu-doc-v1" and signature_hex is an empty
  // string. The payload row spells out the full nested payload in the key order of
  // kMinimalPayloadMembers, changing only student_name to "Sam".
  expect_each_field_under_its_own_key<D>(
      {{"version", "1"},
       {"format", R"("penwright-edu-doc-v1")"},
       {"payload", object_text(kMinimalPayloadMembers)},
       {"signature_hex", R"("")"}},
      base,
      {F::number("version", &D::version, 2), F::text("format", &D::format),
       F::row("payload",
              R"({"assignment_id":"a","assignment_title":"t","assignment_course":"c","policy_snapshot":{},)"
              R"("student_name":"Sam","document":)" + object_text(kMinimalDocumentMembers) + "}",
              [](D& d) { d.payload.student_name = "Sam"; }),
       F::text("signature_hex", &D::signature_hex)});
}

TEST(RecordFields, EncryptedEduDocument) {
  using E = EncryptedEduDocument;
  using F = FieldRows<E>;
  // A default-constructed record already writes version 1, its encrypted format string and empty
  // hex strings for nonce and ciphertext. No field needs to be set first.
  expect_each_field_under_its_own_key<E>(
      {{"version", "1"}, {"format", R"("penwright-edu-doc-encrypted-v1")"}, {"nonce_hex", R"("")"}, {"ciphertext_hex", R"("")"}},
      E{},
      {F::number("version", &E::version, 2), F::text("format", &E::format), F::text("nonce_hex", &E::nonce_hex),
       F::text("ciphertext_hex", &E::ciphertext_hex)});
}

TEST(RecordFields, LiveStudentSession) {
  using S = LiveStudentSession;
  using F = FieldRows<S>;
  // The base list shows which empty fields are still written: lists as [], violation_count as 0,
  // flags as false, current_text and keystroke_log as "". id, classroom, the history tail, both
  // history_base counters, the checkpoint, the current URL fields, capture_replay,
  // replay_session_id, client_platform, app_version and updated_at are left out.
  S base;
  base.assignment_id = "a";
  base.assignment_title = "t";
  base.course = "c";
  base.student_name = "s";
  base.last_activity_at = "l";
  // document_history holds a json::Value, so its row assigns a json::Array. document_history_tail
  // is assigned a list of entries, but both are expected as the same kind of array text.
  expect_each_field_under_its_own_key<S>(
      {{"assignment_id", R"("a")"},
       {"assignment_title", R"("t")"},
       {"course", R"("c")"},
       {"student_name", R"("s")"},
       {"current_text", R"("")"},
       {"document_history", "[]"},
       {"keystroke_log", R"("")"},
       {"focus_events", "[]"},
       {"url_history", "[]"},
       {"violation_count", "0"},
       {"violations", "[]"},
       {"last_activity_at", R"("l")"},
       {"schedule_open", "false"},
       {"focused", "false"},
       {"hid_active", "false"}},
      base,
      {F::text("id", &S::id),
       F::text("assignment_id", &S::assignment_id),
       F::text("assignment_title", &S::assignment_title),
       F::text("course", &S::course),
       F::text("classroom", &S::classroom),
       F::text("student_name", &S::student_name),
       F::text("current_text", &S::current_text),
       F::row("document_history", R"([{"t":1}])", [](S& s) { s.document_history = json::Value(json::Array{entry(1)}); }),
       F::row("document_history_tail", R"([{"t":2}])", [](S& s) { s.document_history_tail = {entry(2)}; }),
       F::number("history_base_count", &S::history_base_count, uint64_t{3}),
       F::number("history_base_t", &S::history_base_t, uint64_t{4}),
       F::text("current_text_checkpoint", &S::current_text_checkpoint),
       F::text("keystroke_log", &S::keystroke_log),
       F::row("focus_events", "[" + std::string(kFocusEvent) + "]", [](S& s) { s.focus_events = {focus_event()}; }),
       F::text("current_url", &S::current_url),
       F::text("current_url_title", &S::current_url_title),
       F::row("url_history", "[" + std::string(kVisit) + "]", [](S& s) { s.url_history = {visit()}; }),
       F::number("violation_count", &S::violation_count, 2),
       F::row("violations", "[" + std::string(kViolation) + "]", [](S& s) { s.violations = {violation()}; }),
       F::text("last_activity_at", &S::last_activity_at),
       F::flag("schedule_open", &S::schedule_open),
       F::flag("focused", &S::focused),
       F::flag("hid_active", &S::hid_active),
       F::flag("capture_replay", &S::capture_replay),
       F::text("replay_session_id", &S::replay_session_id),
       F::text("client_platform", &S::client_platform),
       F::text("app_version", &S::app_version),
       F::text("updated_at", &S::updated_at)});
}

TEST(RecordFields, ReplayRecord) {
  using R = ReplayRecord;
  using F = FieldRows<R>;
  R base;
  base.id = "r";
  base.live_session_id = "l";
  base.assignment_id = "a";
  base.assignment_title = "t";
  base.course = "c";
  base.student_name = "s";
  base.last_activity_at = "la";
  base.updated_at = "u";
  // Unlike LiveStudentSession, empty classroom, current_url and current_url_title are expected as
  // null rather than left out. start_wall_ns is written as 0 at its default.
  expect_each_field_under_its_own_key<R>(
      {{"id", R"("r")"},
       {"live_session_id", R"("l")"},
       {"assignment_id", R"("a")"},
       {"assignment_title", R"("t")"},
       {"course", R"("c")"},
       {"classroom", "null"},
       {"student_name", R"("s")"},
       {"current_text", R"("")"},
       {"document_history", "[]"},
       {"keystroke_log", R"("")"},
       {"focus_events", "[]"},
       {"current_url", "null"},
       {"current_url_title", "null"},
       {"url_history", "[]"},
       {"violation_count", "0"},
       {"violations", "[]"},
       {"last_activity_at", R"("la")"},
       {"focused", "false"},
       {"hid_active", "false"},
       {"start_wall_ns", "0"},
       {"updated_at", R"("u")"}},
      base,
      {F::text("id", &R::id),
       F::text("live_session_id", &R::live_session_id),
       F::text("assignment_id", &R::assignment_id),
       F::text("assignment_title", &R::assignment_title),
       F::text("course", &R::course),
       F::text("classroom", &R::classroom),
       F::text("student_name", &R::student_name),
       F::text("current_text", &R::current_text),
       F::row("document_history", R"([{"t":1}])", [](R& r) { r.document_history = {entry(1)}; }),
       F::text("keystroke_log", &R::keystroke_log),
       F::row("focus_events", "[" + std::string(kFocusEvent) + "]", [](R& r) { r.focus_events = {focus_event()}; }),
       F::text("current_url", &R::current_url),
       F::text("current_url_title", &R::current_url_title),
       F::row("url_history", "[" + std::string(kVisit) + "]", [](R& r) { r.url_history = {visit()}; }),
       F::number("violation_count", &R::violation_count, 2),
       F::row("violations", "[" + std::string(kViolation) + "]", [](R& r) { r.violations = {violation()}; }),
       F::text("last_activity_at", &R::last_activity_at),
       F::flag("focused", &R::focused),
       F::flag("hid_active", &R::hid_active),
       F::number("start_wall_ns", &R::start_wall_ns, 77),
       F::text("updated_at", &R::updated_at)});
}

TEST(RecordFields, LiveSessionPublishAck) {
  using A = LiveSessionPublishAck;
  using F = FieldRows<A>;
  // The base list is empty: a default ack writes none of its keys. Each count and flag is expected
  // only in its own row, for example accepted_history_count once it is set to 5.
  expect_each_field_under_its_own_key<A>(
      {}, A{},
      {F::number("accepted_history_count", &A::accepted_history_count, 5),
       F::number("latest_history_t", &A::latest_history_t, 6), F::flag("needs_checkpoint", &A::needs_checkpoint),
       F::flag("used_checkpoint", &A::used_checkpoint)});
}

}  // namespace
}  // namespace pw::documents
