// The call interface between a page and the native side: who called, with what, and how it is answered.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "json/value.h"

namespace pw::shell {

// Where a call came from. own_content is true only for pages the shell serves from its asset table.
struct Caller {
  std::string window_label;
  std::string webview_label;
  bool own_content = false;
};

// The page in window "main" as the shell serves it.
Caller main_caller();

// A call's arguments: one JSON value (normally an object of named arguments) or raw bytes.
struct Payload {
  std::variant<json::Value, std::string> data;

  static Payload from_json(json::Value v) { return Payload{std::move(v)}; }
  static Payload from_bytes(std::string b) { return Payload{std::move(b)}; }
  bool is_bytes() const { return data.index() == 1; }
  // nullptr for a bytes payload.
  const json::Value* json() const { return std::get_if<json::Value>(&data); }
};

// Answers one call exactly once, from any thread. Copies share the one answer; when the last copy
// goes away unanswered the call is rejected, so a page never waits on a promise that cannot settle.
class Responder {
 public:
  // ok: resolve with json_text; otherwise reject with json_text (a JSON value, usually a string).
  using Sink = std::function<void(bool ok, std::string json_text)>;

  Responder() = default;
  explicit Responder(Sink sink);

  void resolve(std::string json_text) const;
  void reject(std::string_view text) const;  // rejects with the text as a JSON string
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invoke {
  std::string command;
  Payload payload;
  Caller caller;
  Responder responder;
};

class AppHandle;

// Answers whether it took the call; an untaken call is rejected with "Command <name> not found".
// The application handle lives as long as the program.
using CommandHandler = std::function<bool(Invoke&, AppHandle&)>;

// Built-in commands of the shell itself carry this prefix ("plugin:event|listen").
inline constexpr std::string_view kBuiltinPrefix = "plugin:";
inline bool is_builtin_command(std::string_view name) { return name.starts_with(kBuiltinPrefix); }

std::string not_found_text(std::string_view command);
std::string not_allowed_text(std::string_view command);

// What a page receives for one answer: {"ok":true,"value":V} or {"ok":false,"error":E}.
std::string reply_envelope(bool ok, std::string_view json_text);

// The page's message: {"cmd":C,"args":A}, or {"cmd":C,"bytes":"<standard Base64>"} for raw bytes,
// each with "token":T, the secret of the page shim that sent it.
struct PageMessage {
  std::string command;
  Payload payload;
  std::string token;  // empty when the message carries none
};
Result<PageMessage> read_page_message(std::string_view text);

// Compares a message's token with the view's secret in time independent of where they differ.
// An empty secret matches nothing.
bool token_matches(std::string_view secret, std::string_view token);

// The standard-error line of a message the bridge refused: what was refused, the view's own label,
// and the command the message named, which a frame or a study page chose, as a quoted value.
std::string refused_message_line(std::string_view refusal, std::string_view webview_label, std::string_view command);

}  // namespace pw::shell
