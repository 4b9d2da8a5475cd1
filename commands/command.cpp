/*
 * Runtime half of the command-table types: finding a row by name, the text names of the two enums,
 * and writing a table as the JSON array the web application reads. The header's constexpr
 * templates build the rows at compile time; these functions only read them.
 */
#include "commands/command.h"

#include "json/writer.h"

namespace pw::commands {

// A linear scan that returns the first exact match; uniqueness is ensured by names_unique where a
// table is declared. The pointer refers into the given table and is valid only as long as that
// table's storage exists.
const CommandRow* find_command_row(std::span<const CommandRow> table, std::string_view name) {
  for (const CommandRow& row : table) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// Any value other than Sync gives "async".
std::string_view kind_name(Kind kind) { return kind == Kind::Sync ? "sync" : "async"; }

std::string_view on_blocked_name(OnBlocked on) {
  switch (on) {
    case OnBlocked::BlockedPayload: return "blocked_payload";
    case OnBlocked::Rejected: return "rejected";
    case OnBlocked::NotConsulted: return "not_consulted";
    case OnBlocked::AnswerFalse: return "false";
  }
  // Reached only with a value outside the four enumerators.
  return "";
}

std::string command_table_json(std::span<const CommandRow> table) {
  json::Writer w(json::Layout::Indented);
  w.begin_array();
  for (const CommandRow& row : table) {
    w.element();
    w.begin_object();
    w.key("name");
    w.string(row.name);
    w.key("kind");
    w.string(kind_name(row.kind));
    w.key("arguments");
    w.begin_array();
    for (Arg arg : row.arguments) {
      w.element();
      w.string(arg_name(arg));
    }
    w.end_array();
    w.key("request");
    // A command without a request writes JSON null rather than an empty string.
    if (row.request.empty()) w.null();
    else w.string(row.request);
    w.key("request_optional");
    w.boolean(row.request_optional);
    w.key("reply");
    w.string(row.reply);
    w.key("virtual_machine");
    w.string(on_blocked_name(row.on_blocked));
    w.end_object();
  }
  w.end_array();
  // The final line break completes the layout promised in command.h.
  return w.take() + "\n";
}

}  // namespace pw::commands
