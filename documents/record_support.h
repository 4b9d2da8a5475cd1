// Codec building blocks for records whose writer leaves out a field that holds a value (an empty
// list, a false flag): reading follows a field table as every record does, writing is the
// record's own.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/record.h"

namespace pw::documents::detail {

// Table derives from Rec and carries json_name and json_fields() over Rec's members.
template <class Rec, class Table>
struct TableReader {
  static constexpr std::string_view expected = Table::json_name;
  static bool read(json::Reader& r, Rec& out) {
    Table t;
    if (!json::Codec<Table>::read(r, t)) return false;
    out = std::move(static_cast<Rec&>(t));
    return true;
  }
  static bool from_value(const json::Value& v, Rec& out, std::string& err) {
    Table t;
    if (!json::Codec<Table>::from_value(v, t, err)) return false;
    out = std::move(static_cast<Rec&>(t));
    return true;
  }
  static bool take(json::Value& v, Rec& out, std::string& err) {
    Table t;
    if (!json::Codec<Table>::take(v, t, err)) return false;
    out = std::move(static_cast<Rec&>(t));
    return true;
  }
};

// Writes Table's fields of rec in declaration order, honouring each field's WhenNone, and leaving
// out every field for which omit(name, rec) is true.
template <class Table, class Rec, class Omit>
void write_table(json::Writer& w, const Rec& rec, Omit omit) {
  static constexpr auto fields = Table::json_fields();
  w.begin_object();
  std::apply(
      [&](const auto&... f) {
        (([&] {
           using F = std::decay_t<decltype(f)>;
           const auto& m = rec.*(f.member);
           if (f.when_none == json::WhenNone::Omit && json::detail::is_none(m)) return;
           if (omit(f.name, rec)) return;
           w.key(f.name);
           F::codec::write(w, m);
         }()),
         ...);
      },
      fields);
  w.end_object();
}

// The generic value of what write_table writes, giving rec up.
template <class Table, class Rec, class Omit>
json::Value give_table(Rec&& rec, Omit omit) {
  static constexpr auto fields = Table::json_fields();
  std::vector<std::pair<std::string, json::Value>> members;
  std::apply(
      [&](const auto&... f) {
        (([&] {
           using F = std::decay_t<decltype(f)>;
           auto& m = rec.*(f.member);
           if (f.when_none == json::WhenNone::Omit && json::detail::is_none(m)) return;
           if (omit(f.name, rec)) return;
           members.emplace_back(std::string(f.name), json::give_with<typename F::codec>(std::move(m)));
         }()),
         ...);
      },
      fields);
  json::Object obj;
  obj.adopt(std::move(members));
  return json::Value(std::move(obj));
}

}  // namespace pw::documents::detail
