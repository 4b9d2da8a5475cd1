// The student's document as it is kept: markdown, editor settings, edit history, a per-document
// random identifier and two time stamps. It is always carried inside a signed EduDocumentPayload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "documents/activity.h"
#include "json/record.h"
#include "json/value.h"

namespace pw::documents {

// View mode of the editor. A stored document without a mode reads as Split; new ones are Source.
enum class DocMode { Split, Source };

}  // namespace pw::documents

namespace pw::json {

// "split" or "source"; also the externally tagged object form {"split": null}.
template <>
struct Codec<documents::DocMode> {
  static constexpr std::string_view expected = "a string";
  static bool read(Reader& r, documents::DocMode& out);
  static bool from_value(const Value& v, documents::DocMode& out, std::string& err);
  static void write(Writer& w, documents::DocMode mode);
};

}  // namespace pw::json

namespace pw::documents {

struct DocumentPayload {
  std::string markdown;
  uint64_t cursor = 0;
  DocMode mode = DocMode::Source;
  std::optional<std::string> theme;
  std::vector<TextChange> undo_changes;
  uint64_t undo_index = 0;
  std::vector<KeyEvent> session_keystrokes;
  // Edit-history entries {absolute_wall_ms?, del, ins, pos, t}, kept as the JSON they are.
  std::vector<json::Value> doc_history;
  std::string session_nonce;
  std::string created_at;   // RFC 3339, never parsed
  std::string modified_at;  // RFC 3339, never parsed
  std::vector<std::string> undo_revisions;  // written only when not empty

  bool operator==(const DocumentPayload&) const = default;

  static constexpr std::string_view json_name = "DocumentPayload";
  static constexpr auto json_fields() {
    using D = DocumentPayload;
    return std::tuple{json::required("markdown", &D::markdown),
                      json::required<json::UsizeCodec>("cursor", &D::cursor),
                      json::defaulted("mode", &D::mode, +[] { return DocMode::Split; }),
                      json::defaulted("theme", &D::theme),
                      json::defaulted("undo_changes", &D::undo_changes),
                      json::defaulted<json::UsizeCodec>("undo_index", &D::undo_index),
                      json::defaulted("session_keystrokes", &D::session_keystrokes),
                      json::defaulted("doc_history", &D::doc_history),
                      json::defaulted("session_nonce", &D::session_nonce),
                      json::required("created_at", &D::created_at),
                      json::required("modified_at", &D::modified_at),
                      json::defaulted("undo_revisions", &D::undo_revisions).omit_when_empty()};
  }
};

// A new document: UTC creation time, mode Source, a fresh v4 UUID as session nonce, and for a
// non-empty text one history entry {del:"", ins:text, pos:0, t:0}.
DocumentPayload new_document_payload(std::string markdown);

// Nanoseconds since 1970-01-01T00:00:00Z; 0 when the clock reads earlier.
uint64_t now_unix_ns();

// The entry rebuilt with exactly t, pos, del, ins (and absolute_wall_ms when it is an unsigned
// integer), or none when the value is not a well-formed entry.
std::optional<json::Value> normalize_history_entry(const json::Value& entry);

// Appends the normalised form of each entry that has one, in order; answers how many.
size_t append_normalized_history(std::vector<json::Value>& history, const std::vector<json::Value>& entries);

// The t of the last entry that has an unsigned integer t; 0 when none has.
uint64_t last_history_t(const std::vector<json::Value>& history);

// Field position 0..11 of a key (exact, case-sensitive match of the whole key); 12 for any other.
size_t match_document_payload_key(std::string_view key);

}  // namespace pw::documents
