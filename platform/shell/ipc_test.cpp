/*
 * Unit tests for the bridge helpers. They cover parsing of page messages and their exact rejection
 * texts, the Responder's answer-once and reject-when-dropped behaviour, the reply envelope,
 * carrying and matching of the shim token, and the quoting of commands in refused-message lines.
 */
#include "platform/shell/ipc.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/debug_log.h"
#include "json/record.h"

namespace pw::shell {
namespace {

TEST(ReadPageMessage, JsonArguments) {
  auto m = read_page_message(R"({"cmd":"load_bootstrap","args":{"request":{"a":1}}})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->command, "load_bootstrap");
  ASSERT_NE(m->payload.json(), nullptr);
  EXPECT_NE(m->payload.json()->find("request"), nullptr);
}

TEST(ReadPageMessage, MissingArgumentsAreAnEmptyObject) {
  auto m = read_page_message(R"({"cmd":"x"})");
  ASSERT_TRUE(m.ok());
  ASSERT_TRUE(m->payload.json()->is_object());
  // With no args and no bytes, the payload is an empty JSON object rather than null.
  EXPECT_TRUE(m->payload.json()->as_object().empty());
}

TEST(ReadPageMessage, BytesPayload) {
  auto m = read_page_message(R"({"cmd":"x","bytes":"AQID"})");
  ASSERT_TRUE(m.ok());
  ASSERT_TRUE(m->payload.is_bytes());
  // AQID is standard Base64 for the three bytes 1, 2 and 3.
  EXPECT_EQ(std::get<std::string>(m->payload.data), "\x01\x02\x03");
}

TEST(ReadPageMessage, Rejections) {
  // The expected text for empty input is built from the parser's own error, so only the prefix
  // this code adds is pinned.
  auto unreadable = json::parse("", json::Input::Text);
  ASSERT_FALSE(unreadable.ok());
  // A JSON array, a missing cmd and a numeric cmd all produce the same "no command name" text.
  // Malformed Base64 and a non-string bytes field share one text too.
  const std::pair<const char*, std::string> cases[] = {
      {"", "invalid IPC message: " + unreadable.error()},
      {"[]", "invalid IPC message: no command name"},
      {R"({"args":{}})", "invalid IPC message: no command name"},
      {R"({"cmd":5})", "invalid IPC message: no command name"},
      {R"({"cmd":"x","bytes":"%%"})", "invalid IPC message: bytes are not Base64"},
      {R"({"cmd":"x","bytes":7})", "invalid IPC message: bytes are not Base64"},
  };
  for (const auto& [bad, text] : cases) {
    auto m = read_page_message(bad);
    ASSERT_FALSE(m.ok()) << bad;
    EXPECT_EQ(m.error(), text) << bad;
  }
}

TEST(Responder, AnswersOnceAndRejectsWithAJsonString) {
  std::vector<std::pair<bool, std::string>> got;
  Responder r([&](bool ok, std::string json) { got.emplace_back(ok, json); });
  EXPECT_FALSE(r.answered());
  // reject wraps the text as a JSON string, so its inner quotes come back escaped; the later
  // resolve is ignored because the first answer already claimed the state.
  r.reject("Command \"x\" not found");
  EXPECT_TRUE(r.answered());
  r.resolve("1");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].first);
  EXPECT_EQ(got[0].second, R"("Command \"x\" not found")");
}

TEST(Responder, DroppedUnansweredRejects) {
  std::vector<std::pair<bool, std::string>> got;
  {
    Responder r([&](bool ok, std::string json) { got.emplace_back(ok, json); });
    Responder copy = r;
    // The thread gets its own copy, which is destroyed there; the shared state rejects only when r
    // also leaves the block, and it does so once.
    std::thread([copy] {}).join();
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].first);
  EXPECT_EQ(got[0].second, R"("The command ended without an answer")");
}

TEST(ReplyEnvelope, Forms) {
  // The value goes in as given, so "null" and a quoted string appear verbatim after the key.
  EXPECT_EQ(reply_envelope(true, "null"), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_envelope(false, R"("no")"), R"({"ok":false,"error":"no"})");
}

}  // namespace
}  // namespace pw::shell

namespace pw::shell {
namespace {

TEST(ReadPageMessage, CarriesTheShimToken) {
  auto m = read_page_message(R"({"cmd":"x","args":{},"token":"abc"})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->token, "abc");
  // A non-string token is ignored rather than treated as an error, and with no args the message
  // still parses.
  auto none = read_page_message(R"({"cmd":"x","token":5})");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->token, "");
}

TEST(TokenMatches, OnlyTheExactSecret) {
  EXPECT_TRUE(token_matches("s3cret", "s3cret"));
  EXPECT_FALSE(token_matches("s3cret", "s3creT"));
  EXPECT_FALSE(token_matches("s3cret", "s3cre"));
  EXPECT_FALSE(token_matches("s3cret", ""));
  // An empty secret matches nothing, not even an empty token.
  EXPECT_FALSE(token_matches("", ""));
}

// The command a refused message names is the sender's choice: it stands in the line as a quoted
// value, so a line end, a terminal escape or a hidden character in it shows and breaks nothing.
TEST(RefusedMessageLine, TheCommandIsAQuotedValueInOnePrintableLine) {
  const std::string commands[] = {"check_spelling", "", "a\n2026-01-01T00:00:00+00:00 FORGED", "\x1b[31mred\x07",
                                  "c1\xc2\x9b", "sep\xe2\x80\xa8" "bidi\xe2\x80\xae" "zw\xe2\x80\x8b", "q\"b\\s"};
  for (const std::string& command : commands) {
    const std::string line = refused_message_line("refused a message on the channel", "study-browser", command);
    EXPECT_EQ(line, "bridge: refused a message on the channel of web view study-browser (command " +
                        debug_quoted(command) + ")\n");
    ASSERT_TRUE(line.ends_with('\n'));
    // Only the trailing newline may be unprintable; any line break or control byte in the command
    // must have been escaped by debug_quoted.
    EXPECT_TRUE(debug_printable(line.substr(0, line.size() - 1))) << line;
  }
  // An ordinary command is simply wrapped in double quotes.
  EXPECT_EQ(refused_message_line("r", "main", "check_spelling"), "bridge: r of web view main (command \"check_spelling\")\n");
}

}  // namespace
}  // namespace pw::shell
