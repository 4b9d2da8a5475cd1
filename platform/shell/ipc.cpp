/*
 * Parses a page message into its command, payload and token, wraps answers in the reply envelope,
 * compares tokens, and formats refusal log lines. It also implements the Responder, which gives
 * each call one answer. A Responder's copies share one State. The first resolve or reject that
 * claims it calls the sink, and if no copy answered, the State's destructor rejects the call.
 */
#include "platform/shell/ipc.h"

#include <atomic>

#include "base/base64.h"
#include "base/debug_log.h"
#include "json/record.h"
#include "json/writer.h"

namespace pw::shell {

Caller main_caller() { return Caller{"main", "main", true}; }

struct Responder::State {
  Sink sink;
  std::atomic<bool> answered{false};

  // exchange returns the old flag, so exactly one claimant across threads sees false and wins; any
  // later answer is dropped without calling the sink.
  bool claim() { return !answered.exchange(true); }
  ~State() {
    if (claim() && sink) sink(false, json::to_compact(json::Value("The command ended without an answer")));
  }
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

// A default-constructed Responder has no state, so resolve and reject do nothing on it and
// answered() is false.
void Responder::resolve(std::string json_text) const {
  if (state_ && state_->claim()) state_->sink(true, std::move(json_text));
}

void Responder::reject(std::string_view text) const {
  if (state_ && state_->claim()) state_->sink(false, json::to_compact(json::Value(text)));
}

bool Responder::answered() const { return state_ && state_->answered.load(); }

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed";
}

std::string reply_envelope(bool ok, std::string_view json_text) {
  // json_text is inserted unescaped, so it must already be one JSON value; for example, ok=false
  // with "no" gives {"ok":false,"error":"no"}.
  std::string out = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  out += json_text;
  out += '}';
  return out;
}

Result<PageMessage> read_page_message(std::string_view text) {
  auto parsed = json::parse(text, json::Input::Text);
  if (!parsed) return error("invalid IPC message: " + parsed.error());
  const json::Value& msg = *parsed;
  const json::Value* cmd = msg.find("cmd");
  if (!cmd || !cmd->is_string()) return error("invalid IPC message: no command name");
  // The payload starts as an empty object, so a message with neither args nor bytes yields {}
  // rather than null.
  PageMessage out{cmd->as_string(), Payload::from_json(json::Object{}), {}};
  // A missing or non-string token leaves the token empty instead of failing the message.
  if (const json::Value* token = msg.find("token"); token && token->is_string()) out.token = token->as_string();
  // bytes takes precedence over args when both are present; args is kept as whatever JSON value it
  // is, without checking that it is an object.
  if (const json::Value* bytes = msg.find("bytes")) {
    if (!bytes->is_string()) return error("invalid IPC message: bytes are not Base64");
    // Loose as the page's own atob(): bits past the last byte do not count.
    auto raw = decode_base64(bytes->as_string(), Base64TrailingBits::Ignored);
    if (!raw) return error("invalid IPC message: bytes are not Base64");
    out.payload = Payload::from_bytes(std::move(raw).value());
  } else if (const json::Value* args = msg.find("args")) {
    out.payload = Payload::from_json(*args);
  }
  return out;
}

bool token_matches(std::string_view secret, std::string_view token) {
  // Unequal lengths return early. For equal lengths, every byte pair is XORed and OR-ed into diff,
  // so the loop has no exit that depends on where the first difference lies; for s3cret against
  // s3creT, only the last XOR is nonzero, and that is enough.
  if (secret.empty() || secret.size() != token.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < secret.size(); ++i) diff |= static_cast<unsigned char>(secret[i] ^ token[i]);
  return diff == 0;
}

std::string refused_message_line(std::string_view refusal, std::string_view webview_label, std::string_view command) {
  return "bridge: " + std::string(refusal) + " of web view " + std::string(webview_label) + " (command " +
         debug_quoted(command) + ")\n";
}

}  // namespace pw::shell
