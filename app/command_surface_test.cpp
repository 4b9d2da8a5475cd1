// The whole command surface through the headless host: every name, every request record's
// decoding and error texts, with bodies that record what they were given.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "app/command_registry.h"
#include "app/core_commands.h"
#include "app/support_email.h"
#include "app/test_support.h"
#include "browser/commands.h"
#include "commands/command_table.h"

namespace pw::app {
namespace {

using namespace commands;

// A valid request per record, in array form (the object form is built from the same values).
struct RecordSample {
  // Field names in declaration order: keys[i] names array element i. The object form and the
  // "missing field" check on keys[0] rely on this pairing.
  std::vector<std::string> keys;
  std::string array;  // JSON text
};

// Keyed by the record name in the command table's request column. The tests look rows up with
// at(), so a request record missing here throws and fails the test.
const std::map<std::string_view, RecordSample>& samples() {
  static const std::map<std::string_view, RecordSample> s = {
      {"JoinClassroomRequest", {{"code", "student_name"}, R"(["JC-1","Ana Lee"])"}},
      {"LeaveClassroomRequest", {{"classroom_id"}, R"(["c1"])"}},
      {"LoadAssignmentRequest", {{"assignment_id", "student_name"}, R"(["a1","Ana"])"}},
      {"CloseAssignmentSessionRequest", {{"assignment_id", "student_name"}, R"(["a1","Ana"])"}},
      {"CheckInputAllowedRequest", {{"assignment_id", "student_name", "focused"}, R"(["a1","Ana",true])"}},
      {"AssignmentAccessRequestInput", {{"assignment_id", "student_name", "note"}, R"(["a1","Ana",""])"}},
      {"AssignmentFeedbackRequestInput", {{"assignment_id", "student_name", "note"}, R"(["a1","Ana","please"])"}},
      {"ResolveFeedbackAnnotationRequest", {{"assignment_id", "student_name", "annotation_key"}, R"(["a1","Ana","k1"])"}},
      {"ReferencePdfMaterializeRequest", {{"assignment_id", "document_id", "data_url"}, R"(["a1","d1","data:x"])"}},
      {"ExportDocumentRequest", {{"filename", "mime_type", "data_base64"}, R"(["e.docx","application/octet-stream","AA=="])"}},
      {"DebugLogRequest", {{"event", "details"}, R"(["window.error","{}"])"}},
      {"CheckSpellingRequest", {{"text", "language"}, R"(["Helo","en-US"])"}},
      {"SaveDocumentRequest",
       {{"assignment_id", "student_name", "markdown", "doc_history_entries", "url_history", "violations", "focused"},
        R"(["a1","Ana","# Hi",[{"t":1,"pos":0,"del":"","ins":"H","absolute_wall_ms":5}],[{"t":1,"url":"https://x","allowed":true,"source":"s"}],[[2,"paste","p"]],true])"}},
      {"PublishLiveSessionRequest",
       {{"assignment_id", "student_name", "markdown", "doc_history_entries", "history_base_count", "history_base_t",
         "current_text_checkpoint", "current_text", "last_activity_at", "url_history", "violations", "current_url",
         "current_url_title", "focus_events", "focused", "include_replay"},
        R"(["a1","Ana","Hi",[],3,9,null,"Hi","2026-01-01T00:00:00+00:00",[],[],null,null,[{"t":-5,"state":"blurred"}],true,true])"}},
      {"BrowserViewportRequest",
       {{"assignment_id", "url", "x", "y", "width", "height", "zoom_factor", "visible"},
        R"(["a1",null,12.5,60.25,640,480,0.8,true])"}},
      {"NavigateBrowserRequest", {{"assignment_id", "url"}, R"(["a1","example.org"])"}},
      {"BrowserFindRequest", {{"query", }, R"(["  term "])"}},
      {"BrowserEdgeScrollRequest", {{"delta_y"}, R"([3.5])"}},
  };
  return s;
}

// Bad JSON fails the current test with the text attached and yields an empty value instead of
// throwing.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v ? std::move(*v) : json::Value();
}

// Commands take their argument under the key "request".
shell::Payload args_with_request(json::Value request) {
  json::Object o;
  o.emplace("request", std::move(request));
  return shell::Payload::from_json(json::Value(std::move(o)));
}

// The full answer for an invalid argument: the text invalid_args_text builds for key "request",
// serialized as compact JSON so it can be compared with Answer::json.
std::string rejection(std::string_view command, std::string_view reason) {
  return json::to_compact(json::Value(invalid_args_text("request", command, reason)));
}

// A block reason the test sets.
struct TestBlock : BlockReason {
  // Returns whatever reason the test stored; nullopt means the computer is not blocked.
  std::optional<std::string> security_block_reason() override { return reason; }
  std::optional<std::string> reason;
};

// The headless host serves a dispatcher holding real bodies for a few commands and recording
// bodies for all the others. Each request that a body receives can then be read back exactly as it
// was decoded.
class CommandSurface : public test_support::AppDirTest {
 protected:
  CommandSurface() {
    // The fixture keeps its own pointer to the block, so a test can set a reason after the handler
    // is installed.
    dispatcher.set_block_reason(block);
    // These run their real bodies, which record nothing here.
    dispatcher.add<HideBrowserView>(browser::hide_browser_view);
    dispatcher.add<BrowserReload>(browser::browser_reload);
    dispatcher.add<BrowserHistoryBack>(browser::browser_history_back);
    dispatcher.add<BrowserHistoryForward>(browser::browser_history_forward);
    dispatcher.add<CheckSpelling>(check_spelling);
    dispatcher.add<OpenSupportEmail>([](const MailtoUrl& link) { return open_support_email(link.url); });
    dispatcher.add<StudentFrontendDebugLog>(student_frontend_debug_log);
    // Runs after the real bodies are added, so only the commands still unregistered get recording
    // bodies.
    record_the_others(ProgramCommands{});
    test_support::manage_program_states(host);
    // Installed last, once every command has a body.
    host.set_handler(dispatcher.handler());
  }

  // Every command not registered yet gets a body that records its request.
  template <class... Cmds>
  void record_the_others(CommandList<Cmds...>) {
    // The list of unregistered names is read once, before the fold below adds anything. Each
    // command in ProgramCommands is then checked against that fixed list.
    const std::vector<std::string> others = dispatcher.unregistered();
    auto other = [&](std::string_view name) { return std::ranges::find(others, name) != others.end(); };
    ((other(Cmds::name) ? recorded<Cmds>() : void()), ...);
  }
  // A body that writes down the request it was given and answers an empty reply.
  template <class Cmd>
  void recorded() {
    // Commands with no request get a body that records nothing, so take_captured stays empty for
    // them.
    if constexpr (std::is_same_v<typename Cmd::Request, NoRequest>) {
      dispatcher.add<Cmd>([] { return empty_reply<Cmd>(); });
    } else {
      // Writes under mu, the same lock take_captured uses. A MailtoUrl is captured as its url
      // string alone; any other request is serialized whole, so dropped fields and filled defaults
      // show up in the capture.
      dispatcher.add<Cmd>([this](const typename Cmd::Request& req) {
        std::lock_guard lock(mu);
        if constexpr (std::is_same_v<typename Cmd::Request, MailtoUrl>) captured = json::to_compact(json::Value(req.url));
        else captured = json::to_compact(req);
        return empty_reply<Cmd>();
      });
    }
  }
  // Commands with a Null reply answer ok(); all others answer a default-built reply.
  template <class Cmd>
  static Outcome<Cmd> empty_reply() {
    if constexpr (std::is_same_v<typename Cmd::Reply, Null>) return ok();
    else return typename Cmd::Reply{};
  }
  // Returns the capture and clears it, so each check sees only what was recorded since the last
  // take; "" means no recording body ran.
  std::string take_captured() {
    std::lock_guard lock(mu);
    return std::exchange(captured, "");
  }

  std::shared_ptr<TestBlock> block = std::make_shared<TestBlock>();
  std::mutex mu;
  std::string captured;
  Dispatcher dispatcher;
  shell::CommandHost host;
};

// Every table name reaches some body, even if its answer is an error. Names that differ by case, a
// trailing space, a suffix or that are empty all get "not found", so matching is exact.
TEST_F(CommandSurface, EveryNameIsRecognisedAndNoOther) {
  EXPECT_TRUE(dispatcher.unregistered().empty());
  for (const CommandRow& row : kCommandTable) {
    shell::Answer a = host.call(std::string(row.name), shell::Payload::from_json(json::Value(json::Object{})));
    EXPECT_NE(a.json, json::to_compact(json::Value("Command " + std::string(row.name) + " not found"))) << row.name;
  }
  for (const char* name : {"Load_bootstrap", "load_bootstrap ", "", "plugin_x", "save_document2"}) {
    shell::Answer a = host.call(name, shell::Payload::from_json(json::Value(json::Object{})));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, json::to_compact(json::Value("Command " + std::string(name) + " not found")));
  }
}

// Every command that takes a request: object and array form, and each way the argument can fail.
TEST_F(CommandSurface, EveryRequestRecordDecodesAndFailsWithItsTexts) {
  for (const CommandRow& row : kCommandTable) {
    // Commands without a request record are covered elsewhere.
    if (row.request.empty()) continue;
    SCOPED_TRACE(std::string(row.name));
    const std::string name(row.name);
    const std::string record(row.request);
    const RecordSample& sample = samples().at(row.request);
    json::Value array = parse(sample.array);
    json::Object object;
    // Builds the object form by pairing keys[i] with array element i; both forms must decode to
    // the same capture.
    for (size_t i = 0; i < sample.keys.size(); ++i) object.emplace(sample.keys[i], array.as_array()[i]);

    shell::Answer a = host.call(name, args_with_request(json::Value(object)));
    EXPECT_TRUE(a.ok) << a.json;
    // The core's own commands run their real bodies, which record nothing here.
    const bool recorded = name != "check_spelling" && name != "student_frontend_debug_log";
    std::string from_object = take_captured();
    EXPECT_EQ(from_object.empty(), !recorded);
    a = host.call(name, args_with_request(array));
    EXPECT_TRUE(a.ok) << a.json;
    EXPECT_EQ(take_captured(), from_object);

    // One element too many gives the same "fewer elements" text for every record.
    json::Array longer = array.as_array();
    longer.push_back(json::Value(1));
    EXPECT_EQ(host.call(name, args_with_request(json::Value(longer))).json,
              rejection(name, "invalid length " + std::to_string(longer.size()) + ", expected fewer elements in array"));
    // This record is left out of the one-short check; its short arrays are checked case by case in
    // FieldTexts.
    if (record != "PublishLiveSessionRequest") {
      json::Array shorter = array.as_array();
      shorter.pop_back();
      size_t n = sample.keys.size();
      EXPECT_EQ(host.call(name, args_with_request(json::Value(shorter))).json,
                rejection(name, "invalid length " + std::to_string(n - 1) + ", expected struct " + record + " with " +
                                    std::to_string(n) + (n == 1 ? " element" : " elements")));
    }
    EXPECT_EQ(host.call(name, args_with_request(json::Value(5))).json,
              rejection(name, "invalid type: integer `5`, expected struct " + record));
    EXPECT_EQ(host.call(name, args_with_request(json::Value("x"))).json,
              rejection(name, "invalid type: string \"x\", expected struct " + record));
    // An empty object fails on keys[0], the first field the decoder looks for.
    EXPECT_EQ(host.call(name, args_with_request(json::Value(json::Object{}))).json,
              rejection(name, "missing field `" + sample.keys[0] + "`"));
    // A raw bytes payload is rejected before any decoding, with a text naming the key and the
    // command.
    EXPECT_EQ(host.call(name, shell::Payload::from_bytes("raw")).json,
              rejection(name, "command " + name + " expected a value for key request but the IPC call used a bytes payload"));
    // For an optional request, a null value and an absent key both reach the body, which sees
    // null. For a required one, null is a type error and an absent key a missing-key error.
    if (row.request_optional) {
      EXPECT_TRUE(host.call(name, args_with_request(json::Value())).ok);
      EXPECT_EQ(take_captured(), "null");
      EXPECT_TRUE(host.call(name, shell::Payload::from_json(json::Value(json::Object{}))).ok);
      EXPECT_EQ(take_captured(), "null");
    } else {
      EXPECT_EQ(host.call(name, args_with_request(json::Value())).json,
                rejection(name, "invalid type: null, expected struct " + record));
      EXPECT_EQ(host.call(name, shell::Payload::from_json(json::Value(json::Object{}))).json,
                rejection(name, "command " + name + " missing required key request"));
    }
  }
}

// Field rules that the generic loop does not reach.
TEST_F(CommandSurface, FieldTexts) {
  // An empty answer means the request must decode. decoded then holds the capture expected from
  // the recording body.
  struct Case {
    const char* command;
    const char* request;  // JSON text of the "request" member
    const char* answer;   // the rejection reason, or "" for a decoded request
    const char* decoded = "";
  };
  // These cases show that unknown members are ignored ("focused" on load_assignment,
  // "include_replay", "other"), that field names are case-sensitive ("Focused"), that absent
  // optional fields appear as null or [] in the capture, and that integers given for f64 fields
  // come back as 0.0, 48.0 and so on.
  const Case cases[] = {
      {"join_classroom", R"({"code":"c"})", "missing field `student_name`"},
      {"load_assignment", R"({"student_name":1,"assignment_id":2})", "invalid type: integer `2`, expected a string"},
      {"load_assignment", R"({"assignment_id":"a","student_name":"","focused":"x"})", "",
       R"({"assignment_id":"a","student_name":""})"},
      {"check_input_allowed", R"({"assignment_id":"a","student_name":"s","focused":1})",
       "invalid type: integer `1`, expected a boolean"},
      {"check_input_allowed", R"({"assignment_id":"a","student_name":"s","focused":null})",
       "invalid type: null, expected a boolean"},
      {"request_assignment_access", R"({"assignment_id":"a","student_name":"s"})", "",
       R"({"assignment_id":"a","student_name":"s","note":null})"},
      {"request_assignment_access", R"(["a","s",null])", "", R"({"assignment_id":"a","student_name":"s","note":null})"},
      {"request_assignment_feedback", R"({"assignment_id":"a","student_name":"s","note":5})",
       "invalid type: integer `5`, expected a string"},
      {"leave_classroom", R"({"classroom_id":null})", "invalid type: null, expected a string"},
      {"student_frontend_debug_log", R"({"event":"e","details":{}})", "invalid type: map, expected a string"},
      {"save_document", R"({})", "missing field `assignment_id`"},
      {"save_document", R"({"assignment_id":"a","student_name":"s","markdown":"m","doc_history_entries":null,"url_history":[],"violations":[],"focused":true})",
       "invalid type: null, expected a sequence"},
      {"save_document", R"({"assignment_id":"a","student_name":"s","markdown":null,"url_history":[],"violations":[],"focused":true})",
       "invalid type: null, expected a string"},
      {"save_document", R"({"assignment_id":"a","student_name":"s","markdown":"m","url_history":[5],"violations":[],"focused":true})",
       "invalid type: integer `5`, expected struct UrlVisit"},
      {"save_document", R"({"assignment_id":"a","student_name":"s","markdown":"m","url_history":[{"t":-1,"url":"u","allowed":true,"source":"s"}],"violations":[],"focused":true})",
       "invalid value: integer `-1`, expected u64"},
      {"save_document", R"({"assignment_id":"a","student_name":"s","markdown":"m","url_history":[],"violations":[{"t":1,"kind":"k"}],"focused":true})",
       "missing field `detail`"},
      {"save_document", R"({"assignment_id":"a","student_name":"s","markdown":"m","url_history":[],"violations":[],"Focused":true})",
       "missing field `focused`"},
      {"save_document", R"(["a","s","m"])", "invalid length 4, expected struct SaveDocumentRequest with 7 elements"},
      {"save_document", R"({"assignment_id":"a","student_name":"s","markdown":"m","url_history":[],"violations":[],"focused":true,"include_replay":5})",
       "", R"({"assignment_id":"a","student_name":"s","markdown":"m","doc_history_entries":[],"url_history":[],"violations":[],"focused":true})"},
      {"publish_live_session", R"(["a","s",null,[],null])", "invalid length 6, expected struct PublishLiveSessionRequest with 16 elements"},
      {"publish_live_session", R"(["a","s",null,[],null,null,null,null,null,[],[],null,null])",
       "invalid length 14, expected struct PublishLiveSessionRequest with 16 elements"},
      {"publish_live_session", R"({"assignment_id":"a","student_name":"s","url_history":[],"violations":[],"focused":true,"history_base_count":-1})",
       "invalid value: integer `-1`, expected usize"},
      {"publish_live_session", R"({"assignment_id":"a","student_name":"s","url_history":[],"violations":[],"focused":true,"history_base_t":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {"publish_live_session", R"({"assignment_id":"a","student_name":"s","url_history":[],"violations":[],"focused":true,"focus_events":[[1]]})",
       "invalid length 1, expected struct FocusEvent with 3 elements"},
      {"sync_browser_view", R"({"assignment_id":"a"})", "missing field `x`"},
      {"sync_browser_view", R"({"assignment_id":"a","zoom_factor":null})", "invalid type: null, expected f64"},
      {"sync_browser_view", R"({"assignment_id":"a","x":0,"y":48,"width":640,"height":480,"zoom_factor":1,"visible":1})",
       "invalid type: integer `1`, expected a boolean"},
      {"sync_browser_view", R"({"assignment_id":"a","x":true,"y":48,"width":640,"height":480,"zoom_factor":1,"visible":true})",
       "invalid type: boolean `true`, expected f64"},
      {"sync_browser_view", R"({"assignment_id":"a","url":null,"x":0,"y":48,"width":640,"height":480,"zoom_factor":1,"visible":true})",
       "", R"({"assignment_id":"a","url":null,"x":0.0,"y":48.0,"width":640.0,"height":480.0,"zoom_factor":1.0,"visible":true})"},
      {"navigate_browser", R"({"url":"u"})", "missing field `assignment_id`"},
      {"browser_find", R"({})", "missing field `query`"},
      {"browser_edge_scroll", R"({"delta_y":null})", "invalid type: null, expected f64"},
      {"browser_edge_scroll", R"({"delta_y":-120,"other":1})", "", R"({"delta_y":-120.0})"},
      {"browser_edge_scroll", R"([1,2])", "invalid length 2, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.request);
    shell::Answer a = host.call(c.command, args_with_request(parse(c.request)));
    // A non-empty answer is the expected rejection reason. It is compared with the whole
    // serialized answer.
    if (*c.answer) {
      EXPECT_EQ(a.json, rejection(c.command, c.answer));
    } else {
      EXPECT_TRUE(a.ok) << a.json;
      EXPECT_EQ(take_captured(), c.decoded);
    }
  }
}

// This command reads its argument under "mailtoUrl" instead of "request", and every error text
// names that key.
TEST_F(CommandSurface, MailtoUrlArgument) {
  auto call = [&](json::Object args) {
    return host.call("open_support_email", shell::Payload::from_json(json::Value(std::move(args))));
  };
  EXPECT_EQ(call({}).json,
            R"("invalid args `mailtoUrl` for command `open_support_email`: command open_support_email missing required key mailtoUrl")");
  EXPECT_EQ(host.call("open_support_email", shell::Payload::from_bytes("x")).json,
            R"("invalid args `mailtoUrl` for command `open_support_email`: command open_support_email expected a value for key mailtoUrl but the IPC call used a bytes payload")");
  EXPECT_EQ(call({{"mailtoUrl", nullptr}}).json,
            R"("invalid args `mailtoUrl` for command `open_support_email`: invalid type: null, expected a string")");
}

// While a reason is set, each command rejected on a block answers with the reason as a JSON
// string. A request that cannot be read still gets its decoding error first, as the loop checks
// for each row.
TEST_F(CommandSurface, BlockedComputer) {
  block->reason = "Penwright cannot be used inside a virtual machine.";
  const std::string reason = json::to_compact(json::Value(*block->reason));
  for (const CommandRow& row : kCommandTable) {
    if (row.request.empty() || row.on_blocked != OnBlocked::Rejected) continue;
    SCOPED_TRACE(std::string(row.name));
    const RecordSample& sample = samples().at(row.request);
    EXPECT_EQ(host.call(std::string(row.name), args_with_request(parse(sample.array))).json, reason);
    // An unreadable request is reported before the block.
    EXPECT_EQ(host.call(std::string(row.name), args_with_request(json::Value(5))).json,
              rejection(row.name, "invalid type: integer `5`, expected struct " + std::string(row.request)));
  }
  // The empty capture shows that no blocked command reached its recording body.
  EXPECT_EQ(take_captured(), "");
  // check_input_allowed answers false rather than the reason, while the bootstrap commands and the
  // session close still succeed.
  EXPECT_EQ(host.call("check_input_allowed", args_with_request(parse(R"(["a","s",true])"))).json, "false");
  EXPECT_TRUE(host.call("sync_bootstrap", shell::Payload::from_json(json::Value(json::Object{}))).ok);
  EXPECT_TRUE(host.call("load_bootstrap", shell::Payload::from_json(json::Value(json::Object{}))).ok);
  EXPECT_TRUE(host.call("close_assignment_session", shell::Payload::from_json(json::Value(json::Object{}))).ok);
}

// The real program's bodies run in a temporary home with no assignments and no view. A navigation
// fails with "Assignment not found", a reload fails as not ready, and a hide succeeds with null.
TEST(CommandSurfaceDefaults, StudyBrowserCommandsAnswerWithoutAView) {
  test_support::ProgramInTempHome program;
  test_support::ProgramHost& host = program.host;
  shell::Answer a = host.call("navigate_browser", args_with_request(parse(R"(["a1","example.org"])")));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, json::to_compact(json::Value("Assignment not found: a1")));
  a = host.call("browser_reload", shell::Payload::from_json(json::Value(json::Object{})));
  EXPECT_EQ(a.json, json::to_compact(json::Value("Browser view is not ready yet.")));
  a = host.call("hide_browser_view", shell::Payload::from_json(json::Value(json::Object{})));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "null");
  // Decoding still comes first.
  EXPECT_EQ(host.call("navigate_browser", args_with_request(parse("[]"))).json,
            rejection("navigate_browser", "invalid length 0, expected struct NavigateBrowserRequest with 2 elements"));
}

}  // namespace
}  // namespace pw::app
