#include "platform/shell/ipc.h"

#include <atomic>

#include "json/record.h"
#include "json/writer.h"

namespace pw::shell {

Caller main_caller() { return Caller{"main", "main", true}; }

struct Responder::State {
  Sink sink;
  std::atomic<bool> answered{false};

  bool claim() { return !answered.exchange(true); }
  ~State() {
    if (claim() && sink) sink(false, json::to_compact(json::Value("The command ended without an answer")));
  }
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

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
  PageMessage out{cmd->as_string(), Payload::from_json(json::Object{}), {}};
  if (const json::Value* token = msg.find("token"); token && token->is_string()) out.token = token->as_string();
  if (const json::Value* bytes = msg.find("bytes")) {
    std::string raw;
    if (!bytes->is_string() || !decode_base64(bytes->as_string(), raw)) {
      return error("invalid IPC message: bytes are not Base64");
    }
    out.payload = Payload::from_bytes(std::move(raw));
  } else if (const json::Value* args = msg.find("args")) {
    out.payload = Payload::from_json(*args);
  }
  return out;
}

bool token_matches(std::string_view secret, std::string_view token) {
  if (secret.empty() || secret.size() != token.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < secret.size(); ++i) diff |= static_cast<unsigned char>(secret[i] ^ token[i]);
  return diff == 0;
}

bool decode_base64(std::string_view in, std::string& out) {
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (in.size() % 4 != 0) return false;
  out.clear();
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    bool last = i + 4 == in.size();
    int pad = last ? (in[i + 3] == '=') + (in[i + 2] == '=') : 0;
    if (pad == 1 && in[i + 2] == '=') return false;  // "x=y=" is not padding
    uint32_t acc = 0;
    for (int k = 0; k < 4; ++k) {
      int v = k >= 4 - pad ? 0 : sextet(in[i + k]);
      if (v < 0) return false;
      acc = acc << 6 | static_cast<uint32_t>(v);
    }
    out += static_cast<char>(acc >> 16);
    if (pad < 2) out += static_cast<char>(acc >> 8 & 0xff);
    if (pad < 1) out += static_cast<char>(acc & 0xff);
  }
  return true;
}

}  // namespace pw::shell
