/*
 * Builds new document payloads, reduces edit-history entries to a fixed set of members, finds the
 * latest history time, and converts the editor's view mode to and from JSON. History entries stay
 * plain JSON values: normalize_history_entry keeps t, pos, del and ins plus an optional
 * absolute_wall_ms when their types match, and append_normalized_history skips entries that fail.
 * The mode codec accepts a bare string or a one-key object with a null value, and writes the bare
 * string.
 */
#include "documents/document_payload.h"

#include "records/assignment.h"



#include "base/crypto.h"
#include "base/time.h"

namespace pw::documents {

DocumentPayload new_document_payload(std::string markdown) {
  DocumentPayload doc;
  // Both stamps share one reading of the clock, so they start out equal.
  doc.created_at = format_rfc3339(now_utc());
  doc.modified_at = doc.created_at;
  doc.mode = DocMode::Source;
  // An empty text starts with no history; otherwise one entry inserts the whole text at position
  // 0, time 0.
  if (!markdown.empty()) {
    json::Object first;
    first.emplace("del", json::Value(""));
    first.emplace("ins", json::Value(markdown));
    first.emplace("pos", json::Value(0));
    first.emplace("t", json::Value(0));
    doc.doc_history.emplace_back(std::move(first));
  }
  // Moved only after the history entry has copied it.
  doc.markdown = std::move(markdown);
  doc.session_nonce = new_uuid_v4();
  return doc;
}

uint64_t now_unix_ns() {
  int64_t ns = pw::now_unix_ns();
  // A clock before 1970 gives a negative count, clamped to 0 rather than wrapping to a huge
  // unsigned value.
  return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}


namespace {

const json::Value* unsigned_member(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  // Null for a missing key or another type, so callers test one pointer.
  return v && v->is_unsigned() ? v : nullptr;
}

const json::Value* string_member(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  return v && v->is_string() ? v : nullptr;
}

}  // namespace

std::optional<json::Value> normalize_history_entry(const json::Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  const json::Value* t = unsigned_member(entry, "t");
  const json::Value* pos = unsigned_member(entry, "pos");
  const json::Value* del = string_member(entry, "del");
  const json::Value* ins = string_member(entry, "ins");
  // Any required member missing or mistyped rejects the whole entry.
  if (!t || !pos || !del || !ins) return std::nullopt;
  json::Object out;
  // Kept only when unsigned; a mistyped value is dropped without rejecting the entry.
  if (const json::Value* wall = unsigned_member(entry, "absolute_wall_ms")) out.emplace("absolute_wall_ms", *wall);
  out.emplace("del", *del);
  out.emplace("ins", *ins);
  out.emplace("pos", *pos);
  out.emplace("t", *t);
  return json::Value(std::move(out));
}

size_t append_normalized_history(std::vector<json::Value>& history, const std::vector<json::Value>& entries) {
  size_t appended = 0;
  for (const json::Value& entry : entries) {
    if (auto normalized = normalize_history_entry(entry)) {
      history.push_back(std::move(*normalized));
      ++appended;
    }
  }
  return appended;
}

uint64_t last_history_t(const std::vector<json::Value>& history) {
  // Walks from the end, skipping non-objects and entries without an unsigned t; for
  // [{t:3},{t:"x"}] the answer is 3.
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    if (!it->is_object()) continue;
    if (const json::Value* t = unsigned_member(*it, "t")) return t->as_unsigned();
  }
  return 0;
}

size_t match_document_payload_key(std::string_view key) {
  // An unknown key maps to the field count, one past the last position.
  return json::field_position<DocumentPayload>(key).value_or(json::field_count<DocumentPayload>());
}

}  // namespace pw::documents

namespace pw::json {

namespace {

constexpr std::string_view kModeNames[] = {"split", "source"};

bool lookup_mode(std::string_view text, documents::DocMode& out, std::string& err) {
  // The comma operator assigns out and returns true in one statement.
  if (text == "split") return out = documents::DocMode::Split, true;
  if (text == "source") return out = documents::DocMode::Source, true;
  err = unknown_variant_text(text, kModeNames, 2);
  return false;
}

// {"split": null}: one key naming the mode, a null value, then the closing brace.
bool read_tagged_mode(Reader& r, documents::DocMode& out) {
  if (!r.enter()) return false;
  // Consumes the brace the caller peeked at.
  r.eat();
  // The lambda lets each failure return early while leave still runs afterwards.
  bool ok = [&] {
    if (r.peek_ws() != '"') return r.invalid_type("variant identifier");
    std::string name;
    std::string err;
    if (!r.read_string_at_quote(name)) return false;
    if (!lookup_mode(name, out, err)) return r.fail(std::move(err));
    if (!r.colon()) return false;
    // The variant's content must be the unit value, null.
    if (r.peek_ws() != 'n') return r.invalid_type("unit");
    r.eat();
    // With 'n' eaten, only "ull" remains to match.
    if (!r.parse_ident("ull")) return false;
    int c = r.peek_ws();
    if (c == '}') {
      r.eat();
      return true;
    }
    // A negative peek means the input has ended.
    if (c < 0) return r.fail_peek("EOF while parsing an object");
    return r.fail_peek("expected value");
  }();
  r.leave();
  return ok;
}

}  // namespace

bool Codec<documents::DocMode>::read(Reader& r, documents::DocMode& out) {
  int c = r.peek_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c == '{') return read_tagged_mode(r, out);
  if (c != '"') return r.fail_peek("expected value");
  std::string text;
  if (!r.read_string_at_quote(text)) return false;
  std::string err;
  // On success the || short-circuits and fail is never called.
  return lookup_mode(text, out, err) || r.fail(std::move(err));
}

bool Codec<documents::DocMode>::from_value(const Value& v, documents::DocMode& out, std::string& err) {
  if (v.is_string()) return lookup_mode(v.as_string(), out, err);
  if (!v.is_object()) return err = invalid_type_text(v, "string or map"), false;
  // An empty object or one with several keys is rejected.
  if (v.as_object().size() != 1) return err = "invalid value: map, expected map with a single key", false;
  const auto& [name, content] = *v.as_object().begin();
  if (!lookup_mode(name, out, err)) return false;
  if (!content.is_null()) return err = invalid_type_text(content, "unit"), false;
  return true;
}

void Codec<documents::DocMode>::write(Writer& w, documents::DocMode mode) {
  w.string(mode == documents::DocMode::Split ? "split" : "source");
}


}  // namespace pw::json
