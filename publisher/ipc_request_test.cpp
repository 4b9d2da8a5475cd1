/*
 * Tests quillpost's request input from end to end: reading standard input from files and pipes,
 * parsing the request text with positioned errors, the nesting limit, the value form a command
 * argument uses, and the publish command run through publish_helper. Most command tests swap a
 * stub in for the network publish, so a test sees the session that would be sent and the status,
 * stdout and stderr the program answers with. Error columns are derived from the length of
 * minimal_session().
 */
#include "publisher/ipc_request.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/test_support.h"

#include "platform/shell/command_host.h"
#include "publisher/publish_command.h"
#include "publisher/quillpost.h"
#include "publisher/test_support.h"
#include "records/test_support.h"

namespace pw::publisher {
namespace {

using test::minimal_session;
using test::request_with;

// A publish call that must not be reached.
Result<documents::LiveSessionPublishAck> no_publish(const documents::LiveStudentSession&, std::string_view) {
  // ADD_FAILURE marks the test failed but lets it go on, and the returned error lets the command
  // finish so its output can still be compared.
  ADD_FAILURE() << "publish was called";
  return error("unexpected");
}

// Runs the command over the given standard-input text with a publish that must not be reached, so
// each case is judged by reading alone.
ProgramOutput run(const std::string& input) {
  return publish_helper(test::input_of(input), [](shell::Invoke& call, shell::AppHandle& app) {
    return handle_publish_live_session_with(call, app, no_publish);
  });
}

TEST(QuillpostInput, MalformedRequestsGiveParseErrorsWithPositions) {
  // The array form is positional, api_origin then session: in ["x", then s, then ,1] the five
  // characters before s put the comma at column 6 + s.size() and the surplus 1 at 7 + s.size().
  const std::string s = minimal_session();
  const std::string prefix = "failed to parse IPC request JSON: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n\t", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF" + request_with("\"x\"", s), "expected value at line 1 column 1"},
      {"{}", "missing field `api_origin` at line 1 column 2"},
      {R"({"api_origin":"x"})", "missing field `session` at line 1 column 18"},
      {R"({"session":)" + s + "}", "missing field `api_origin` at line 1 column " + std::to_string(12 + s.size())},
      {R"({"api_origin":1,"session":{}})", "invalid type: integer `1`, expected a string at line 1 column 15"},
      {R"({"api_origin":"a","api_origin":"b"})", "duplicate field `api_origin` at line 1 column 30"},
      {R"({"api_origin":"a","session":7})", "invalid type: integer `7`, expected struct LiveStudentSession at line 1 column 29"},
      {R"({"api_origin":"a","session":{}})", "missing field `assignment_id` at line 1 column 30"},
      {R"({"api_origin":"a","session":{"assignment_id":"x","focused":true,"focused":true}})",
       "duplicate field `focused` at line 1 column 73"},
      {R"({"api_origin":"a","session":{"violation_count":-1}})",
       "invalid value: integer `-1`, expected usize at line 1 column 49"},
      {R"({"api_origin":"a","session":{"violation_count":1.0}})",
       "invalid type: floating point `1.0`, expected usize at line 1 column 50"},
      {R"({"api_origin":"a","session":{"capture_replay":null}})",
       "invalid type: null, expected a boolean at line 1 column 50"},
      {"[]", "invalid length 0, expected struct PublishLiveSessionIpcRequest with 2 elements at line 1 column 2"},
      {R"(["x"])", "invalid length 1, expected struct PublishLiveSessionIpcRequest with 2 elements at line 1 column 5"},
      {R"(["x",)" + s + ",1]", "trailing characters at line 1 column " + std::to_string(7 + s.size())},
      {R"(["x",)" + s + ",]", "trailing comma at line 1 column " + std::to_string(7 + s.size())},
      {R"(["x",[]])", "invalid length 1, expected struct LiveStudentSession with 28 elements at line 1 column 7"},
      {"null", "invalid type: null, expected struct PublishLiveSessionIpcRequest at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected struct PublishLiveSessionIpcRequest at line 1 column 4"},
      {"\"x\"", "invalid type: string \"x\", expected struct PublishLiveSessionIpcRequest at line 1 column 3"},
      {request_with("\"x\"", s) + "x", "trailing characters at line 1 column " + std::to_string(30 + s.size())},
      {request_with("\"x\"", s) + "{}", "trailing characters at line 1 column " + std::to_string(30 + s.size())},
  };
  // Every case must fail before any publish, with status 1, nothing on standard output and the
  // prefixed message plus a newline on standard error.
  for (const auto& [input, message] : cases) {
    ProgramOutput out = run(input);
    EXPECT_EQ(out.status, 1) << input;
    EXPECT_EQ(out.out, "") << input;
    EXPECT_EQ(out.err, prefix + message + "\n") << input;
  }
}

TEST(QuillpostInput, NestingLimitCountsTheRequest) {
  // Request, session and its history list take three levels; 124 more fit, 125 do not.
  auto with_depth = [](int extra) {
    std::string s = test::minimal_session();
    // extra = 2 gives [[]], one history entry that nests two levels below the history list.
    std::string nested = std::string(extra, '[') + std::string(extra, ']');
    // 21 is the length of "document_history":[], so the empty list is replaced by a list holding
    // the nested entry.
    s.replace(s.find("\"document_history\":[]"), 21, "\"document_history\":[" + nested + "]");
    return request_with("\"x\"", s);
  };
  EXPECT_EQ(read_ipc_request_text(with_depth(124)).ok(), true);
  auto deep = read_ipc_request_text(with_depth(125));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().find("recursion limit exceeded at line 1 column"), std::string::npos) << deep.error();

  // The deepest request that reads must also survive the second reading inside the command.
  size_t published_history = 0;
  // The command reads the request a second time from its argument value, so the depth limit
  // applies there as well, and the nested arrays must still arrive as one history element.
  ProgramOutput out = publish_helper(test::input_of(with_depth(124)), [&](shell::Invoke& call, shell::AppHandle& app) {
    return handle_publish_live_session_with(
        call, app, [&](const documents::LiveStudentSession& s, std::string_view) -> Result<documents::LiveSessionPublishAck> {
          published_history = s.document_history.as_array().size();
          EXPECT_FALSE(json::to_compact(s).empty());
          return documents::LiveSessionPublishAck{};
        });
  });
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(published_history, 1u);
}

// Standard input as a file (mapped) and as a pipe (read): the bytes from where the descriptor
// stands to the end, the descriptor left at the end, and the same refusal of text that is not UTF-8.
TEST(QuillpostInput, FilesAndPipesGiveTheSameBytesFromWhereTheyStand) {
  pw::test::TempDir dir;
  std::string big;
  // Every line carries a non-ASCII character, so the UTF-8 check has work throughout an input of
  // more than 3 MiB.
  for (size_t i = 0; big.size() < 3 * 1024 * 1024 + 5; ++i) big += "entry " + std::to_string(i) + " é\n";
  const std::string small = request_with("\"o\"", minimal_session());
  struct Case {
    std::string name;
    std::string bytes;
    off_t skip;  // already read by someone else
    std::string error;
  };
  const std::string not_utf8 = "failed to read IPC request from stdin: stream did not contain valid UTF-8";
  // skip is where the descriptor already stands and only the bytes after it count: a wholly read
  // file gives an empty string, and in the last case the invalid first byte is never looked at.
  const std::vector<Case> cases = {
      {"empty", "", 0, ""},
      {"small", small, 0, ""},
      {"small, partly read", small, 5, ""},
      {"small, wholly read", small, static_cast<off_t>(small.size()), ""},
      {"large", big, 0, ""},
      {"large, read past a page", big, 4096 + 3, ""},
      {"not UTF-8", "{\"a\":\"\xC3\x28\"}", 0, not_utf8},
      {"not UTF-8 only in the part read", "\xC3{}", 1, ""},
  };
  for (const Case& c : cases) {
    const std::string expected = c.bytes.substr(static_cast<size_t>(c.skip));
    const auto path = dir.path() / "stdin";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    int file = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::lseek(file, c.skip, SEEK_SET), c.skip);
    auto from_file = read_request_input(file);
    // Whatever was skipped, the descriptor must end up at the end, as if every byte had been read
    // through it.
    EXPECT_EQ(::lseek(file, 0, SEEK_CUR), static_cast<off_t>(c.bytes.size())) << c.name;
    ::close(file);

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // The pipe gets only the bytes after the skip because a pipe cannot seek. Writing runs on its
    // own thread since the large case exceeds what a pipe buffers, and write blocks until
    // read_request_input drains it.
    std::thread writer([&] {
      for (size_t at = 0; at < expected.size();) {
        ssize_t n = ::write(pipe_fds[1], expected.data() + at, expected.size() - at);
        // A failed write ends the loop so join cannot hang, and closing the write end is what lets
        // the reader see the end of input.
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      ::close(pipe_fds[1]);
    });
    auto from_pipe = read_request_input(pipe_fds[0]);
    writer.join();
    ::close(pipe_fds[0]);

    for (const auto* read : {&from_file, &from_pipe}) {
      if (!c.error.empty()) {
        EXPECT_EQ(read->error(), c.error) << c.name;
        continue;
      }
      ASSERT_TRUE(*read) << c.name << ": " << read->error();
      // The pointer, the Result and then the held input are dereferenced to reach the bytes.
      EXPECT_EQ(***read, expected) << c.name;
    }
  }
}

// The history entries stay spans of a mapped file: they must still be there when the command
// writes the body, after the input has been handed over.
TEST(QuillpostInput, AHistoryReadFromAFileIsPublishedWhole) {
  pw::test::TempDir dir;
  std::string history = "[";
  // The history is written compactly, so publishing the held spans back must reproduce this text
  // character for character.
  for (int i = 0; i < 20000; ++i) {
    if (i) history += ",";
    history += R"({"absolute_wall_ms":1714550400000,"del":"","ins":"a","pos":)" + std::to_string(i) + R"(,"t":)" + std::to_string(i) + "}";
  }
  history += "]";
  std::string session = minimal_session();
  session.replace(session.find("\"document_history\":[]"), 21, "\"document_history\":" + history);
  const auto path = dir.path() / "stdin";
  std::ofstream(path, std::ios::binary) << request_with("\"o\"", session);
  int file = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  auto input = read_request_input(file);
  ::close(file);
  std::string published;
  ProgramOutput out = publish_helper(std::move(input), [&](shell::Invoke& call, shell::AppHandle& app) {
    return handle_publish_live_session_with(
        call, app, [&](const documents::LiveStudentSession& s, std::string_view) -> Result<documents::LiveSessionPublishAck> {
          published = json::to_compact(s.document_history);
          return documents::LiveSessionPublishAck{};
        });
  });
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(published, history);
}

TEST(QuillpostInput, AcceptsEitherKeyOrderExtraKeysAndTrailingWhitespace) {
  const std::string s = minimal_session();
  // The three forms are a trailing newline, keys in reverse order with an unknown key x (nested
  // values) that is skipped, and the positional array form.
  for (const std::string& text : {request_with("\"o\"", s) + "\n", R"({"session":)" + s + R"(,"x":[1,{"y":2}],"api_origin":"o"})",
                                  R"(["o",)" + s + "]"}) {
    auto r = read_ipc_request_text(text);
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_EQ(r->api_origin, "o");
    EXPECT_EQ(r->session.student_name, "Ada Lovelace");
  }
}

TEST(QuillpostInput, ValueFormRoundTripsAndRejectsLongArrays) {
  auto request = read_ipc_request_text(request_with("\"http://o\"", minimal_session()));
  ASSERT_TRUE(request);
  // Reading the written value must give back the same session, which shows the writer and the
  // field table use the same keys.
  auto back = read_ipc_request_value(ipc_request_to_value(*request));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->session, request->session);

  // For a surplus element the text reader reports trailing characters, while the value reader
  // reports the array's length, with no position.
  json::Array three{json::Value("o"), *json::parse(minimal_session()), json::Value(1)};
  EXPECT_EQ(read_ipc_request_value(json::Value(three)).error(), "invalid length 3, expected fewer elements in array");
}

// The snapshot of minimal_session(), built by hand.
documents::LiveStudentSession minimal_session_value() {
  documents::LiveStudentSession s;
  s.assignment_id = "a1";
  s.assignment_title = "Essay";
  s.course = "English";
  s.student_name = "Ada Lovelace";
  s.current_text = "Hello";
  s.last_activity_at = "2024-05-01T08:00:00+00:00";
  s.schedule_open = true;
  s.focused = true;
  return s;
}

TEST(RequestFields, PublishLiveSessionIpcRequest) {
  using R = PublishLiveSessionIpcRequest;
  using F = records::test_support::FieldRows<R>;
  R base;
  base.session = minimal_session_value();
  std::string other = minimal_session();
  // 12 is the length of Ada Lovelace. The row's text differs from minimal_session() only in the
  // name, which matches the edit its lambda makes to base.
  other.replace(other.find("Ada Lovelace"), 12, "Grace Hopper");
  records::test_support::expect_each_field_under_its_own_key<R>(
      {{"api_origin", R"("")"}, {"session", minimal_session()}}, base,
      {F::text("api_origin", &R::api_origin),
       F::row("session", other, [](R& r) { r.session.student_name = "Grace Hopper"; })});
}

TEST(PublishCommand, TakesOnlyItsOwnCommandAndRejectsBadArguments) {
  shell::CommandHost host;
  host.set_handler([](shell::Invoke& call, shell::AppHandle& app) { return handle_publish_live_session_with(call, app, no_publish); });
  auto other = host.call("save_document", shell::Payload::from_json(json::Value(json::Object{})));
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.json, "\"Command save_document not found\"");

  // The host holds only the publish handler: other command names get a not-found message, and
  // publish_live_session needs its request under the key request. Errors come back as JSON string
  // text.
  auto missing = host.call("publish_live_session", shell::Payload::from_json(json::Value(json::Object{})));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json,
            "\"invalid args `request` for command `publish_live_session`: command publish_live_session missing required key request\"");

  json::Object args;
  args.emplace("request", json::Value("text"));
  // A string where the request object belongs fails with the reader's type message, without a
  // position because it is read from a value.
  auto wrong = host.call("publish_live_session", shell::Payload::from_json(json::Value(args)));
  EXPECT_EQ(wrong.json,
            "\"invalid args `request` for command `publish_live_session`: invalid type: string \\\"text\\\", expected struct PublishLiveSessionIpcRequest\"");
}

TEST(PublishCommand, AnswersTheAcknowledgementOrThePublishError) {
  // The origin arrives exactly as sent, with its spaces and trailing slash.
  auto publish_ok = [](const documents::LiveStudentSession& s, std::string_view origin) -> Result<documents::LiveSessionPublishAck> {
    EXPECT_EQ(origin, " http://o/ ");
    EXPECT_EQ(s.assignment_id, "a1");
    return documents::LiveSessionPublishAck{4, 1200, true, false};
  };
  ProgramOutput ok = publish_helper(test::input_of(request_with("\" http://o/ \"", minimal_session())),
                                    [&](shell::Invoke& call, shell::AppHandle& app) { return handle_publish_live_session_with(call, app, publish_ok); });
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "{\"accepted_history_count\":4,\"latest_history_t\":1200,\"needs_checkpoint\":true,\"used_checkpoint\":false}\n");
  EXPECT_EQ(ok.err, "");

  // A publish error goes to standard error as the bare message with status 1, and nothing goes to
  // standard output.
  auto publish_fail = [](const documents::LiveStudentSession&, std::string_view) -> Result<documents::LiveSessionPublishAck> {
    return error("live session publish failed: 503 Service Unavailable");
  };
  ProgramOutput failed = publish_helper(test::input_of(request_with("\"http://o\"", minimal_session())),
                                        [&](shell::Invoke& call, shell::AppHandle& app) { return handle_publish_live_session_with(call, app, publish_fail); });
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "live session publish failed: 503 Service Unavailable\n");
}

TEST(PublishCommand, UnreadableSuccessBodyAndNonStringErrorValues) {
  ProgramOutput bad_body = publish_helper(test::input_of(request_with("\"o\"", minimal_session())),
                                          [](shell::Invoke& call, shell::AppHandle&) {
                                            // The handler resolves a raw body without publishing.
                                            // Read as the four-field acknowledgement in array
                                            // form, [1,2,true,false,5] uses up four elements and
                                            // leaves the 5 at column 17.
                                            call.responder.resolve("[1,2,true,false,5]");
                                            return true;
                                          });
  EXPECT_EQ(bad_body.status, 1);
  // A body that cannot be read gives status 1 and a JSON object with an error key on standard
  // error.
  EXPECT_EQ(bad_body.err, "{\"error\":\"trailing characters at line 1 column 17\"}\n");

  ProgramOutput object_error = publish_helper(test::input_of(request_with("\"o\"", minimal_session())),
                                              [](shell::Invoke& call, shell::AppHandle&) {
                                                // x is not JSON at all, so reading stops at its
                                                // first character.
                                                call.responder.resolve("x");
                                                return true;
                                              });
  EXPECT_EQ(object_error.err, "{\"error\":\"expected value at line 1 column 1\"}\n");
}

}  // namespace
}  // namespace pw::publisher
