/*
 * Builds the error texts that typed reading reports, and the three entry points that parse one
 * whole generic value. parse and parse_holding go through the typed whole-input readers with the
 * generic value's codec. parse_as_tree drives a Reader itself and switches it to building trees
 * before anything is read.
 */
#include "json/record.h"

namespace pw::json {

std::string invalid_type_text(const Value& found, std::string_view expected) {
  return "invalid type: " + describe_value(found) + ", expected " + std::string(expected);
}

std::string invalid_value_integer(std::string_view digits, std::string_view expected) {
  return "invalid value: integer `" + std::string(digits) + "`, expected " + std::string(expected);
}

std::string invalid_type_float(double f, std::string_view expected) {
  return "invalid type: " + describe_float(f) + ", expected " + std::string(expected);
}

// One name gives "expected `a`", two give "`a` or `b`", and three or more give "one of `a`, `b`,
// `c`".
std::string unknown_variant_text(std::string_view found, const std::string_view* names, size_t count) {
  std::string out = "unknown variant `" + std::string(found) + "`, expected ";
  auto quoted = [](std::string_view n) {
    std::string q;
    q.reserve(n.size() + 2);
    q.append("`").append(n).append("`");
    return q;
  };
  if (count == 0) return out + "no variants";  // an enumeration always has names; kept total
  if (count == 1) return out + quoted(names[0]);
  if (count == 2) return out + quoted(names[0]) + " or " + quoted(names[1]);
  out += "one of ";
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

namespace detail {

std::string missing_field_text(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string duplicate_field_text(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

// For example, 1 element read for a record Pair with 2 fields gives "invalid length 1, expected
// struct Pair with 2 elements"; one field gives the singular "element".
std::string invalid_length_text(size_t n, std::string_view record, size_t fields) {
  return "invalid length " + std::to_string(n) + ", expected struct " + std::string(record) + " with " +
         std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

}  // namespace detail

Result<Value> parse(std::string_view input, Input kind) { return read_json<Value>(input, kind); }

Result<Value> parse_holding(SharedText input, Input kind) {
  return read_json_holding<Value>(std::move(input), kind);
}

Result<Value> parse_as_tree(std::string_view input, Input kind) {
  Reader r(input, kind);
  // Must come before read_value, or objects and arrays would be held as written text rather than
  // built.
  r.build_trees();
  Value out;
  // finish fails when anything but white space follows the value; either failure reports the
  // placed display text.
  if (!r.read_value(out) || !r.finish()) return error(r.error().display());
  return out;
}

}  // namespace pw::json
