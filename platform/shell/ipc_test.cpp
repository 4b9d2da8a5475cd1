#include "platform/shell/ipc.h"

#include <gtest/gtest.h>

#include <thread>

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
  EXPECT_TRUE(m->payload.json()->as_object().empty());
}

TEST(ReadPageMessage, BytesPayload) {
  auto m = read_page_message(R"({"cmd":"x","bytes":"AQID"})");
  ASSERT_TRUE(m.ok());
  ASSERT_TRUE(m->payload.is_bytes());
  EXPECT_EQ(std::get<std::string>(m->payload.data), "\x01\x02\x03");
}

TEST(ReadPageMessage, Rejections) {
  auto unreadable = json::parse("", json::Input::Text);
  ASSERT_FALSE(unreadable.ok());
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
    std::thread([copy] {}).join();
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].first);
  EXPECT_EQ(got[0].second, R"("The command ended without an answer")");
}

TEST(ReplyEnvelope, Forms) {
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
  auto none = read_page_message(R"({"cmd":"x","token":5})");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->token, "");
}

TEST(TokenMatches, OnlyTheExactSecret) {
  EXPECT_TRUE(token_matches("s3cret", "s3cret"));
  EXPECT_FALSE(token_matches("s3cret", "s3creT"));
  EXPECT_FALSE(token_matches("s3cret", "s3cre"));
  EXPECT_FALSE(token_matches("s3cret", ""));
  EXPECT_FALSE(token_matches("", ""));
}

}  // namespace
}  // namespace pw::shell
