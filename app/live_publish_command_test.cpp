// The publish_live_session command of the program: decoding, the block and the reply.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "app/command_registry.h"
#include "app/service_origin.h"
#include "app/test_support.h"
#include "base/app_dirs.h"
#include "browser/study_browser.h"
#include "commands/command_table.h"
#include "platform/shell/command_host.h"
#include "tests/service/teacher_service.h"
#include "workflow/store.h"

namespace pw::app {
namespace {

// A request with an assignment id, a student name, empty history and violation arrays, and focused
// set; tests change or add single fields on a copy.
json::Object minimal_request(std::string assignment_id) {
  return json::Object{{"assignment_id", std::move(assignment_id)}, {"student_name", "Ana"},
                      {"url_history", json::Array{}}, {"violations", json::Array{}}, {"focused", true}};
}

shell::Payload args(json::Object o) { return shell::Payload::from_json(json::Value(std::move(o))); }

// The exact reply for an argument that fails to decode: a fixed prefix naming the request argument
// and the command, then the decoder's reason. It is encoded as a compact JSON string so it matches
// the reply byte for byte.
std::string rejection(const std::string& reason) {
  return json::to_compact(json::Value("invalid args `request` for command `publish_live_session`: " + reason));
}

class PublishLiveSessionCommand : public test_support::AppDirTest {
 protected:
  // The application directories must exist and the managed states must be registered on the host
  // before any command is called.
  void SetUp() override {
    ASSERT_TRUE(ensure_app_dirs(workspace().paths.app_data).ok());
    test_support::manage_program_states(host);
  }
  void use(const commands::Dispatcher& d) { host.set_handler(d.handler()); }

  // The program's full command set, with an inert lockdown and the build's service target.
  commands::Dispatcher program_commands =
      command_dispatcher(workspace(), lockdown::make_inert_lockdown(), built_service_target());
  shell::CommandHost host;
};

TEST_F(PublishLiveSessionCommand, RejectsRequestsItCannotRead) {
  use(program_commands);
  json::Object null_replay = minimal_request("a1");
  null_replay.insert_or_assign("include_replay", nullptr);
  // Pairs of payload and exact rejection: no request key, a bytes payload, a number, an object
  // without assignment_id, an array of the wrong length, and include_replay null where a boolean
  // is needed.
  const std::pair<shell::Payload, std::string> cases[] = {
      {args({}), rejection("command publish_live_session missing required key request")},
      {shell::Payload::from_bytes("raw"),
       rejection("command publish_live_session expected a value for key request but the IPC call used a bytes payload")},
      {args({{"request", 5}}), rejection("invalid type: integer `5`, expected struct PublishLiveSessionRequest")},
      {args({{"request", json::Object{}}}), rejection("missing field `assignment_id`")},
      {args({{"request", json::Array{"a1", "Ana", nullptr}}}),
       rejection("invalid length 6, expected struct PublishLiveSessionRequest with 16 elements")},
      {args({{"request", null_replay}}), rejection("invalid type: null, expected a boolean")},
  };
  for (const auto& [payload, text] : cases) {
    shell::Answer a = host.call("publish_live_session", payload);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, text);
  }
}

// A readable request reaches the registered body, which fails because no assignment "nope" was
// saved; its error text comes back as a JSON string.
TEST_F(PublishLiveSessionCommand, RegisteredBodyLooksUpTheAssignment) {
  use(program_commands);
  shell::Answer a = host.call("publish_live_session", args({{"request", minimal_request("nope")}}));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, R"("Assignment not found: nope")");
}

// A computer the program may not run on.
struct VirtualMachine : commands::BlockReason {
  std::optional<std::string> security_block_reason() override {
    return "Penwright cannot be used inside a virtual machine.";
  }
};

// On a blocked dispatcher, a readable request gets the block reason and an unreadable one still
// gets its decoding rejection. The body's counter stays at zero, so decoding comes first and
// neither call reaches the body.
TEST_F(PublishLiveSessionCommand, BlockedComputerRejectsAfterDecoding) {
  std::atomic<int> runs{0};
  commands::Dispatcher d;
  d.set_block_reason(std::make_shared<VirtualMachine>());
  d.add<commands::PublishLiveSession>([&runs](const commands::PublishLiveSessionRequest&) {
    ++runs;
    return Result<commands::PublishLiveSessionResponse>(commands::PublishLiveSessionResponse{});
  });
  use(d);
  shell::Answer a = host.call("publish_live_session", args({{"request", minimal_request("a1")}}));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, R"("Penwright cannot be used inside a virtual machine.")");
  a = host.call("publish_live_session", args({{"request", json::Object{}}}));
  EXPECT_EQ(a.json, rejection("missing field `assignment_id`"));
  EXPECT_EQ(runs, 0);
}

// A scripted service answers the live-sessions endpoint. The reply adds a status text and
// needs_checkpoint false to the service's three fields, after exactly one request to it.
TEST_F(PublishLiveSessionCommand, RepliesWithTheAcknowledgement) {
  testing::TeacherService service;
  ASSERT_TRUE(service.start().ok());
  service.script(testing::Endpoint::LiveSessions,
                 {200, R"({"accepted_history_count":4,"latest_history_t":9,"used_checkpoint":true})"});
  records::Assignment assignment;
  assignment.id = "a1";
  assignment.title = "Essay";
  assignment.course = "English";
  assignment.created_at = assignment.updated_at = "2024-05-01T08:00:00+02:00";
  // The body looks the assignment up in the store, so without this save the call fails as in the
  // lookup test.
  ASSERT_TRUE(workspace().store.save_assignment(assignment).ok());

  commands::Dispatcher d;
  add_program_commands(d, workflow::WorkflowContext{workspace(), lockdown::make_inert_lockdown(),
                                                    std::make_shared<browser::StudyBrowser>(),
                                                    service::ServiceTarget{service.origin()}});
  use(d);
  json::Object request = minimal_request("a1");
  request.insert_or_assign("markdown", "Hello");
  shell::Answer a = host.call("publish_live_session", args({{"request", request}}));
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json,
            R"({"status":"Presence updated.","accepted_history_count":4,"latest_history_t":9,"needs_checkpoint":false,"used_checkpoint":true})");
  EXPECT_EQ(service.requests_to(testing::Endpoint::LiveSessions).size(), 1u);
  service.stop();
}

}  // namespace
}  // namespace pw::app
