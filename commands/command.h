// A command as one type: its name, its kind, its request and reply records, its arguments in the
// order they are extracted and what it does on a blocked computer.
//
//   struct ExportDocument : Command<"export_document", Kind::Async, ExportDocumentRequest,
//                                   ExportDocumentResponse, OnBlocked::Rejected, Arg::App, Arg::Request> {};
//
// A table is the rows (Cmd::row) of a CommandList; the dispatcher registers a body per type
// (dispatcher.add<ExportDocument>(body)) and the web application reads the table as JSON.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/record.h"

namespace pw::commands {

enum class Kind { Sync, Async };

// What a command does when the virtual-machine block reason is set.
enum class OnBlocked {
  BlockedPayload,  // the body answers the blocked form of its payload
  Rejected,        // the call is rejected with the reason before the body runs
  NotConsulted,    // the reason plays no part
  AnswerFalse,     // the call answers false without running the body
};

// Where the dispatcher reads the virtual-machine block reason (the lockdown, in the program).
class BlockReason {
 public:
  virtual ~BlockReason() = default;
  // None when the program may run.
  virtual std::optional<std::string> security_block_reason() = 0;
};

// The arguments of a command. The page sends "request" or "mailtoUrl"; "runtime" and "browser" are
// states the shell manages (ManagedState, managed_state.h); "app" is the application itself.
enum class Arg { Request, Runtime, Browser, App, MailtoUrl };

constexpr std::string_view arg_name(Arg arg) {
  switch (arg) {
    case Arg::Request: return "request";
    case Arg::Runtime: return "runtime";
    case Arg::Browser: return "browser";
    case Arg::App: return "app";
    case Arg::MailtoUrl: return "mailtoUrl";
  }
  return "";
}

constexpr bool is_managed_state(Arg arg) { return arg == Arg::Runtime || arg == Arg::Browser; }

struct NoRequest {};                    // the command takes no "request"
struct MailtoUrl { std::string url; };  // the argument "mailtoUrl", a JSON string
struct Null {};                         // the reply JSON null

// The request record's name as the table writes it (empty when the command takes none), and
// whether a missing or null "request" gives none.
template <class Req>
struct RequestRecord {
  static constexpr std::string_view name = Req::json_name;
  static constexpr bool optional = false;
};
template <class Req>
struct RequestRecord<std::optional<Req>> {
  static constexpr std::string_view name = Req::json_name;
  static constexpr bool optional = true;
};
template <>
struct RequestRecord<NoRequest> {
  static constexpr std::string_view name = "";
  static constexpr bool optional = false;
};
template <>
struct RequestRecord<MailtoUrl> : RequestRecord<NoRequest> {};

// The reply's name as the table writes it: a record's name, "null", "boolean" or "[Record]".
template <class Rep>
struct ReplyName {
  static constexpr std::string_view value = Rep::json_name;
};
template <>
struct ReplyName<Null> {
  static constexpr std::string_view value = "null";
};
template <>
struct ReplyName<bool> {
  static constexpr std::string_view value = "boolean";
};
template <class Rec>
struct ReplyName<std::vector<Rec>> {
  static constexpr auto text = [] {
    constexpr std::string_view inner = Rec::json_name;
    std::array<char, inner.size() + 2> out{};
    out.front() = '[';
    std::copy(inner.begin(), inner.end(), out.begin() + 1);
    out.back() = ']';
    return out;
  }();
  static constexpr std::string_view value{text.data(), text.size()};
};

// One row of a table.
struct CommandRow {
  std::string_view name;
  Kind kind;
  std::span<const Arg> arguments;  // in extraction order
  std::string_view request;        // the request record's name; empty when the command takes none
  bool request_optional;           // a missing or null "request" gives none
  std::string_view reply;          // a record's name, "null", "boolean" or "[Record]" for a list
  OnBlocked on_blocked;

  constexpr bool takes(Arg arg) const { return std::ranges::find(arguments, arg) != arguments.end(); }
  friend constexpr bool operator==(const CommandRow& a, const CommandRow& b) {
    return a.name == b.name && a.kind == b.kind && std::ranges::equal(a.arguments, b.arguments) &&
           a.request == b.request && a.request_optional == b.request_optional && a.reply == b.reply &&
           a.on_blocked == b.on_blocked;
  }
};

template <json::Name N, Kind K, class Req, class Rep, OnBlocked B, Arg... Args>
struct Command {
  using Request = Req;
  using Reply = Rep;
  static constexpr std::string_view name = N.view();
  static constexpr Kind kind = K;
  static constexpr OnBlocked on_blocked = B;
  static constexpr std::array<Arg, sizeof...(Args)> arguments{Args...};
  static constexpr CommandRow row{name,
                                   kind,
                                   arguments,
                                   RequestRecord<Req>::name,
                                   RequestRecord<Req>::optional,
                                   ReplyName<Rep>::value,
                                   on_blocked};

  static_assert(row.takes(Arg::Request) == !RequestRecord<Req>::name.empty(),
                "a command takes the argument \"request\" exactly when it has a request record");
  static_assert(row.takes(Arg::MailtoUrl) == std::is_same_v<Req, MailtoUrl>,
                "a command takes the argument \"mailtoUrl\" exactly when its request is MailtoUrl");
  static_assert(B != OnBlocked::AnswerFalse || std::is_same_v<Rep, bool>, "only a boolean reply can answer false");
};

// A list of commands and its table.
template <class... Cmds>
struct CommandList {
  static constexpr std::array<CommandRow, sizeof...(Cmds)> table{Cmds::row...};
};

// Whether no two rows of a table share a name.
constexpr bool names_unique(std::span<const CommandRow> table) {
  for (size_t i = 0; i < table.size(); ++i) {
    for (size_t j = i + 1; j < table.size(); ++j) {
      if (table[i].name == table[j].name) return false;
    }
  }
  return true;
}

// The row of a command name (exact, case-sensitive), or nullptr.
const CommandRow* find_command_row(std::span<const CommandRow> table, std::string_view name);

std::string_view kind_name(Kind kind);           // "sync", "async"
std::string_view on_blocked_name(OnBlocked on);  // "blocked_payload", "rejected", "not_consulted", "false"

// A table as the web application reads it: a JSON array of one object per row, written with
// two-space indentation and a final line break.
std::string command_table_json(std::span<const CommandRow> table);

}  // namespace pw::commands
