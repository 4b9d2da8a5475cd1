// Every field of every request record, one at a time: read under its own key into its own member and
// written back under that key (see expect_each_field_under_its_own_key). A swapped pair of keys in a
// field table reads a page's request into the wrong members, which no round trip can see.
#include <gtest/gtest.h>

#include "commands/requests.h"
#include "records/test_support.h"

namespace pw::commands {
namespace {

using records::test_support::expect_each_field_under_its_own_key;
using records::test_support::FieldRows;
using records::test_support::Members;

// The base object for records keyed by assignment and student, with each key holding an empty
// string. Fields outside it, such as note, are checked by rows alone.
const Members kAssignmentAndStudent = {{"assignment_id", R"("")"}, {"student_name", R"("")"}};

// Builds a history entry {"t": t}. Its compact form must match the row texts such as [{"t":1}].
json::Value entry(uint64_t t) { return json::Value(json::Object{{"t", json::Value(t)}}); }
// The JSON of these two values is kVisits and kViolations below, so each pair must stay in step.
documents::UrlVisit visit() { return {1, "u", true, "s"}; }
documents::PolicyViolationRecord violation() { return {2, "k", "d"}; }
constexpr std::string_view kVisits = R"([{"t":1,"url":"u","allowed":true,"source":"s"}])";
constexpr std::string_view kViolations = R"([{"t":2,"kind":"k","detail":"d"}])";

TEST(RequestFields, JoinAndLeave) {
  using J = JoinClassroomRequest;
  // Each row names a key and the member it must land in. The base object here carries both keys.
  expect_each_field_under_its_own_key<J>({{"code", R"("")"}, {"student_name", R"("")"}}, J{},
                                         {FieldRows<J>::text("code", &J::code),
                                          FieldRows<J>::text("student_name", &J::student_name)});
  using L = LeaveClassroomRequest;
  expect_each_field_under_its_own_key<L>({{"classroom_id", R"("")"}}, L{},
                                         {FieldRows<L>::text("classroom_id", &L::classroom_id)});
}

// Shared by every request whose checked fields are just assignment_id and student_name.
template <class R>
void assignment_student_rows() {
  using F = FieldRows<R>;
  expect_each_field_under_its_own_key<R>(kAssignmentAndStudent, R{},
                                         {F::text("assignment_id", &R::assignment_id),
                                          F::text("student_name", &R::student_name)});
}

// Like the rows above plus note. note is absent from the base object and is checked only through
// its row.
template <class R>
void student_note_rows() {
  using F = FieldRows<R>;
  expect_each_field_under_its_own_key<R>(
      kAssignmentAndStudent, R{},
      {F::text("assignment_id", &R::assignment_id), F::text("student_name", &R::student_name),
       F::text("note", &R::note)});
}

TEST(RequestFields, AssignmentAndStudent) {
  assignment_student_rows<LoadAssignmentRequest>();
  assignment_student_rows<CloseAssignmentSessionRequest>();
  student_note_rows<AssignmentAccessRequestInput>();
  student_note_rows<AssignmentFeedbackRequestInput>();

  using C = CheckInputAllowedRequest;
  // Copies the shared base and adds focused, so the check-input record is read with all three
  // keys.
  Members focused = kAssignmentAndStudent;
  focused.emplace_back("focused", "false");
  expect_each_field_under_its_own_key<C>(
      focused, C{},
      {FieldRows<C>::text("assignment_id", &C::assignment_id), FieldRows<C>::text("student_name", &C::student_name),
       FieldRows<C>::flag("focused", &C::focused)});

  using A = ResolveFeedbackAnnotationRequest;
  Members annotation = kAssignmentAndStudent;
  annotation.emplace_back("annotation_key", R"("")");
  expect_each_field_under_its_own_key<A>(
      annotation, A{},
      {FieldRows<A>::text("assignment_id", &A::assignment_id), FieldRows<A>::text("student_name", &A::student_name),
       FieldRows<A>::text("annotation_key", &A::annotation_key)});
}

TEST(RequestFields, FilesLogAndSpelling) {
  using P = ReferencePdfMaterializeRequest;
  expect_each_field_under_its_own_key<P>(
      {{"assignment_id", R"("")"}, {"document_id", R"("")"}, {"data_url", R"("")"}}, P{},
      {FieldRows<P>::text("assignment_id", &P::assignment_id), FieldRows<P>::text("document_id", &P::document_id),
       FieldRows<P>::text("data_url", &P::data_url)});

  using E = ExportDocumentRequest;
  expect_each_field_under_its_own_key<E>(
      {{"filename", R"("")"}, {"mime_type", R"("")"}, {"data_base64", R"("")"}}, E{},
      {FieldRows<E>::text("filename", &E::filename), FieldRows<E>::text("mime_type", &E::mime_type),
       FieldRows<E>::text("data_base64", &E::data_base64)});

  using D = DebugLogRequest;
  // details has a row but no base entry, so the base object carries only event.
  expect_each_field_under_its_own_key<D>({{"event", R"("")"}}, D{},
                                         {FieldRows<D>::text("event", &D::event),
                                          FieldRows<D>::text("details", &D::details)});

  using S = CheckSpellingRequest;
  // language, like details above, is checked only by its row.
  expect_each_field_under_its_own_key<S>({{"text", R"("")"}}, S{},
                                         {FieldRows<S>::text("text", &S::text),
                                          FieldRows<S>::text("language", &S::language)});
}

TEST(RequestFields, SaveDocument) {
  using S = SaveDocumentRequest;
  using F = FieldRows<S>;
  // List members use F::row with a lambda that sets the member the key must land in. The row's
  // text is what that member is expected to write.
  expect_each_field_under_its_own_key<S>(
      {{"assignment_id", R"("")"}, {"student_name", R"("")"}, {"markdown", R"("")"}, {"url_history", "[]"},
       {"violations", "[]"}, {"focused", "false"}},
      S{},
      {F::text("assignment_id", &S::assignment_id), F::text("student_name", &S::student_name),
       F::text("markdown", &S::markdown),
       F::row("doc_history_entries", R"([{"t":1}])", [](S& s) { s.doc_history_entries = {entry(1)}; }),
       F::row("url_history", std::string(kVisits), [](S& s) { s.url_history = {visit()}; }),
       F::row("violations", std::string(kViolations), [](S& s) { s.violations = {violation()}; }),
       F::flag("focused", &S::focused)});
}

TEST(RequestFields, StudyBrowser) {
  using V = BrowserViewportRequest;
  using F = FieldRows<V>;
  // Numbers that are not whole, so each is written back as the same number.
  expect_each_field_under_its_own_key<V>(
      {{"assignment_id", R"("")"}, {"x", "0"}, {"y", "0"}, {"width", "0"}, {"height", "0"}, {"zoom_factor", "0"},
       {"visible", "false"}},
      V{},
      {F::text("assignment_id", &V::assignment_id), F::text("url", &V::url), F::number("x", &V::x, 1.5),
       F::number("y", &V::y, 2.25), F::number("width", &V::width, 640.5), F::number("height", &V::height, 480.75),
       F::number("zoom_factor", &V::zoom_factor, 0.875), F::flag("visible", &V::visible)});

  using N = NavigateBrowserRequest;
  expect_each_field_under_its_own_key<N>({{"assignment_id", R"("")"}, {"url", R"("")"}}, N{},
                                         {FieldRows<N>::text("assignment_id", &N::assignment_id),
                                          FieldRows<N>::text("url", &N::url)});
  using Q = BrowserFindRequest;
  expect_each_field_under_its_own_key<Q>({{"query", R"("")"}}, Q{}, {FieldRows<Q>::text("query", &Q::query)});
  using E = BrowserEdgeScrollRequest;
  // A negative, non-whole delta, so a sign or rounding slip would show.
  expect_each_field_under_its_own_key<E>({{"delta_y", "0"}}, E{},
                                         {FieldRows<E>::number("delta_y", &E::delta_y, -120.5)});
}

TEST(RequestFields, PublishLiveSession) {
  using P = PublishLiveSessionRequest;
  using F = FieldRows<P>;
  // history_base_count and history_base_t are passed as uint64_t where the viewport rows pass
  // doubles. The distinct values 3 to 6 across rows make any swapped pair read a visibly wrong
  // number. In the focus_events text, FocusEvent's empty third member has no key at all.
  expect_each_field_under_its_own_key<P>(
      {{"assignment_id", R"("")"}, {"student_name", R"("")"}, {"url_history", "[]"}, {"violations", "[]"},
       {"focused", "false"}},
      P{},
      {F::text("assignment_id", &P::assignment_id), F::text("student_name", &P::student_name),
       F::text("markdown", &P::markdown),
       F::row("doc_history_entries", R"([{"t":3}])", [](P& p) { p.doc_history_entries = {entry(3)}; }),
       F::number("history_base_count", &P::history_base_count, uint64_t{4}),
       F::number("history_base_t", &P::history_base_t, uint64_t{5}),
       F::text("current_text_checkpoint", &P::current_text_checkpoint), F::text("current_text", &P::current_text),
       F::text("last_activity_at", &P::last_activity_at),
       F::row("url_history", std::string(kVisits), [](P& p) { p.url_history = {visit()}; }),
       F::row("violations", std::string(kViolations), [](P& p) { p.violations = {violation()}; }),
       F::text("current_url", &P::current_url), F::text("current_url_title", &P::current_url_title),
       F::row("focus_events", R"([{"t":6,"state":"blurred"}])",
              [](P& p) { p.focus_events = {documents::FocusEvent{6, "blurred", std::nullopt}}; }),
       F::flag("focused", &P::focused), F::flag("include_replay", &P::include_replay)});
}

}  // namespace
}  // namespace pw::commands
