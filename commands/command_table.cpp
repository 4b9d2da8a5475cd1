/*
 * Lookup and JSON writing against kCommandTable when a row's arguments are one space-separated
 * string rather than a list of Arg values. takes_argument and command_table_json split that string
 * the same way, so the names written to the JSON are the tokens takes_argument accepts.
 */
#include "commands/command_table.h"

#include "json/value.h"
#include "json/writer.h"

namespace pw::commands {

const CommandSpec* find_command_spec(std::string_view name) {
  for (const CommandSpec& row : kCommandTable) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// Compares whole space-separated tokens, so a key must equal a token to match; an empty arguments
// string gives false.
bool takes_argument(const CommandSpec& row, std::string_view key) {
  std::string_view rest = row.arguments;
  while (!rest.empty()) {
    // On the last token find returns npos, and substr(0, npos) is the whole remainder.
    size_t end = rest.find(' ');
    if (rest.substr(0, end) == key) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

std::string_view kind_name(Kind kind) { return kind == Kind::Sync ? "sync" : "async"; }

std::string_view on_blocked_name(OnBlocked on) {
  switch (on) {
    case OnBlocked::BlockedPayload: return "blocked_payload";
    case OnBlocked::Rejected: return "rejected";
    case OnBlocked::NotConsulted: return "not_consulted";
    case OnBlocked::AnswerFalse: return "false";
  }
  return "";
}

std::string command_table_json() {
  json::Writer w(json::Layout::Indented);
  w.begin_array();
  for (const CommandSpec& row : kCommandTable) {
    w.element();
    w.begin_object();
    w.key("name");
    w.string(row.name);
    w.key("kind");
    w.string(kind_name(row.kind));
    w.key("arguments");
    w.begin_array();
    // The same split as takes_argument: each token becomes one string element, in the order
    // written.
    std::string_view rest = row.arguments;
    while (!rest.empty()) {
      size_t end = rest.find(' ');
      w.element();
      w.string(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    w.end_array();
    w.key("request");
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
  return w.take() + "\n";
}

}  // namespace pw::commands
