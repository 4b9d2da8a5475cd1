// Whole-input record readers in both input kinds; the first byte picks the record type.
#include <cstddef>
#include <cstdint>

#include "base/utf8.h"
#include "documents/activity.h"
#include "documents/document_payload.h"
#include "documents/edu_document.h"
#include "documents/live_session.h"
#include "fuzz/fuzz_support.h"
#include "publisher/ipc_request.h"
#include "records/assignment.h"
#include "records/classroom.h"
#include "records/policy.h"
#include "records/service_answers.h"

namespace {

using namespace pw;

// Types is an empty tag that carries a pack of record types, so check_one and count can deduce the
// pack from a value; it holds no data.
template <class... T>
struct Types {};

using Records = Types<records::Classroom, records::ClassroomMembership, records::Assignment, records::AssignmentPolicy,
                      records::EditorPolicy, records::BrowserPolicy, records::AssignmentWindow, records::ActiveDays,
                      records::ReferenceDocument, records::RubricCriterion, records::LinkedAssignmentReference,
                      records::StudentFeedback, records::FeedbackAnnotation, records::StudentAccessRequest,
                      records::StudentFeedbackRequest, records::StudentConfigResponse,
                      records::StudentAssignmentResponse, documents::UrlVisit, documents::PolicyViolationRecord,
                      documents::FocusEvent, documents::KeyEvent, documents::TextChange, documents::DocumentPayload,
                      documents::EduDocumentPayload, documents::EduDocument, documents::EncryptedEduDocument,
                      documents::LiveStudentSession, documents::ReplayRecord, documents::LiveSessionPublishAck,
                      publisher::PublishLiveSessionIpcRequest>;

// The comma fold calls fuzz::check_record<T> for the one pack member whose position equals pick,
// so each input checks exactly one record type.
template <class... T>
void check_one(Types<T...>, size_t pick, std::string_view input, bool valid_utf8) {
  // The comma fold runs left to right, so i counts pack positions in order, and the ternary's int
  // results are thrown away.
  size_t i = 0;
  ((i++ == pick ? (fuzz::check_record<T>(input, valid_utf8), 0) : 0), ...);
}

// Gives the pack size at compile time; for Records it is 30.
template <class... T>
constexpr size_t count(Types<T...>) {
  return sizeof...(T);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input has no selector byte, so it returns before data[0] is read.
  if (size == 0) return 0;
  // With 30 types, a first byte of 200 picks 200 % 30 = 20, KeyEvent. Because 256 = 8 × 30 + 16,
  // indices 0 to 15 get nine byte values each and the rest get eight.
  const size_t pick = data[0] % count(Records{});
  // The remainder after the selector byte; it is empty when size is 1.
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The UTF-8 test runs once over the remainder and goes to check_record as valid_utf8.
  check_one(Records{}, pick, input, is_valid_utf8(input));
  return 0;
}
