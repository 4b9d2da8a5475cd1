// Typed reading and writing: element codecs and records whose fields are declared once.
//
// A record declares its JSON name and its fields in declaration order:
//
//   struct Membership {
//     std::string classroom_id;
//     std::optional<std::string> note;
//     static constexpr std::string_view json_name = "ClassroomMembership";
//     static constexpr auto json_fields() {
//       return std::tuple{json::required("classroom_id", &Membership::classroom_id),
//                         json::optional("note", &Membership::note, json::WhenNone::Omit)};
//     }
//   };
//
// That one table drives the object form, the array form, the generic-value form (command
// requests), every error text and writing. A field may name its codec explicitly
// (json::required<json::UsizeCodec>(...)) where the C++ type alone does not say it.
#pragma once

#include <array>
#include <bitset>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/date.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace pw::json {

// ---------------------------------------------------------------- errors of the value path

// "invalid type: F, expected X" for a generic value.
std::string invalid_type_text(const Value& found, std::string_view expected);

// ---------------------------------------------------------------- codecs

template <class T, class Enable = void>
struct Codec;  // specialised below; each has expected, read, from_value, write; most also give, some take

// Reads from a generic value that the caller gives up: codecs with take() move texts, arrays and
// generic values out of it instead of copying them.
template <class C, class T>
bool take_with(Value& v, T& out, std::string& err) {
  if constexpr (requires { C::take(v, out, err); }) return C::take(v, out, err);
  else return C::from_value(v, out, err);
}

// The generic value of what C writes for v, giving up v: texts, lists and generic values are moved
// into it. Codecs without give() are written as text and read back.
template <class C, class T>
Value give_with(T&& v);

// Common head of a scalar read: white space, then the end-of-input error.
inline bool peek_value(Reader& r, int& c) {
  c = r.peek_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  return true;
}

template <>
struct Codec<std::string> {
  static constexpr std::string_view expected = "a string";
  static bool read(Reader& r, std::string& out) {
    int c;
    if (!peek_value(r, c)) return false;
    if (c != '"') return r.invalid_type(expected);
    return r.read_string_at_quote(out);
  }
  static bool from_value(const Value& v, std::string& out, std::string& err) {
    if (!v.is_string()) return err = invalid_type_text(v, expected), false;
    out = v.as_string();
    return true;
  }
  static Value give(std::string&& s) { return Value(std::move(s)); }
  static bool take(Value& v, std::string& out, std::string& err) {
    if (!v.is_string()) return err = invalid_type_text(v, expected), false;
    out = std::move(v.as_string());
    return true;
  }
  static void write(Writer& w, const std::string& s) { w.string(s); }
};

template <>
struct Codec<bool> {
  static constexpr std::string_view expected = "a boolean";
  static bool read(Reader& r, bool& out) {
    int c;
    if (!peek_value(r, c)) return false;
    if (c == 't') {
      r.eat();
      out = true;
      return r.parse_ident("rue");
    }
    if (c == 'f') {
      r.eat();
      out = false;
      return r.parse_ident("alse");
    }
    return r.invalid_type(expected);
  }
  static bool from_value(const Value& v, bool& out, std::string& err) {
    if (!v.is_bool()) return err = invalid_type_text(v, expected), false;
    out = v.as_bool();
    return true;
  }
  static Value give(bool b) { return Value(b); }
  static void write(Writer& w, bool b) { w.boolean(b); }
};

// Fixed text usable as a template argument.
template <size_t N>
struct Name {
  char text[N]{};
  constexpr Name(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

std::string invalid_value_integer(std::string_view digits, std::string_view expected);
std::string invalid_type_float(double f, std::string_view expected);

// Common head of a number read: white space, then a number or the invalid-type error.
inline bool read_number(Reader& r, std::string_view expected, Number& n) {
  int c;
  if (!peek_value(r, c)) return false;
  if (c != '-' && (c < '0' || c > '9')) return r.invalid_type(expected);
  return r.parse_number(n);
}

// The number a generic value holds; false for any other kind.
inline bool number_of(const Value& v, Number& n) {
  if (v.is_unsigned()) n = {Number::Kind::Unsigned, v.as_unsigned(), 0, 0};
  else if (v.is_negative()) n = {Number::Kind::Negative, 0, v.as_negative(), 0};
  else if (v.is_float()) n = {Number::Kind::Float, 0, 0, v.as_float()};
  else return false;
  return true;
}

// Number codecs differ only in how a read number becomes their type: D supplies expected and
// from_number(const Number&, T&, std::string& err); input and generic values share it.
template <class D, class T>
struct NumberCodec {
  static bool read(Reader& r, T& out) {
    Number n;
    if (!read_number(r, D::expected, n)) return false;
    std::string err;
    return D::from_number(n, out, err) || r.fail(std::move(err));
  }
  static bool from_value(const Value& v, T& out, std::string& err) {
    Number n;
    if (!number_of(v, n)) return err = invalid_type_text(v, D::expected), false;
    return D::from_number(n, out, err);
  }
};

// Unsigned integers of a width; the name is the expectation text ("u8" ... "usize").
template <class U, Name N>
struct UnsignedCodec : NumberCodec<UnsignedCodec<U, N>, U> {
  static constexpr std::string_view expected = N.view();
  static bool from_number(const Number& n, U& out, std::string& err) {
    switch (n.kind) {
      case Number::Kind::Unsigned:
        if (n.u > std::numeric_limits<U>::max()) {
          err = invalid_value_integer(std::to_string(n.u), expected);
          return false;
        }
        out = static_cast<U>(n.u);
        return true;
      case Number::Kind::Negative:
        err = invalid_value_integer(std::to_string(n.i), expected);
        return false;
      case Number::Kind::Float:
        err = invalid_type_float(n.f, expected);
        return false;
    }
    return false;
  }
  static Value give(U v) { return Value(static_cast<uint64_t>(v)); }
  static void write(Writer& w, U v) { w.u64(v); }
};

template <>
struct Codec<uint8_t> : UnsignedCodec<uint8_t, "u8"> {};
template <>
struct Codec<uint16_t> : UnsignedCodec<uint16_t, "u16"> {};
template <>
struct Codec<uint32_t> : UnsignedCodec<uint32_t, "u32"> {};
template <>
struct Codec<uint64_t> : UnsignedCodec<uint64_t, "u64"> {};
// A size or position: the same values as u64, named "usize" in messages.
using UsizeCodec = UnsignedCodec<uint64_t, "usize">;

template <>
struct Codec<int64_t> : NumberCodec<Codec<int64_t>, int64_t> {
  static constexpr std::string_view expected = "i64";
  static bool from_number(const Number& n, int64_t& out, std::string& err) {
    switch (n.kind) {
      case Number::Kind::Unsigned:
        if (n.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          err = invalid_value_integer(std::to_string(n.u), expected);
          return false;
        }
        out = static_cast<int64_t>(n.u);
        return true;
      case Number::Kind::Negative:
        out = n.i;
        return true;
      case Number::Kind::Float:
        err = invalid_type_float(n.f, expected);
        return false;
    }
    return false;
  }
  static Value give(int64_t v) { return Value(v); }
  static void write(Writer& w, int64_t v) { w.i64(v); }
};

template <>
struct Codec<double> : NumberCodec<Codec<double>, double> {
  static constexpr std::string_view expected = "f64";
  static bool from_number(const Number& n, double& out, std::string&) {
    switch (n.kind) {
      case Number::Kind::Unsigned: out = static_cast<double>(n.u); break;
      case Number::Kind::Negative: out = static_cast<double>(n.i); break;
      case Number::Kind::Float: out = n.f; break;
    }
    return true;
  }
  // As written: a NaN or an infinity is null.
  static Value give(double v) { return std::isfinite(v) ? Value(v) : Value(); }
  static void write(Writer& w, double v) { w.f64(v); }
};

template <>
struct Codec<Value> {
  static constexpr std::string_view expected = "any valid JSON value";
  static bool read(Reader& r, Value& out) { return r.read_value(out); }
  static bool from_value(const Value& v, Value& out, std::string&) {
    out = v;
    return true;
  }
  static Value give(Value&& v) { return std::move(v); }
  static bool take(Value& v, Value& out, std::string&) {
    out = std::move(v);
    return true;
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

// A generic array kept as one value: read from compact text it stays one span of the input,
// so a long list passed on unchanged is never split into one value per element.
struct ArrayValueCodec {
  static constexpr std::string_view expected = "a sequence";
  static bool read(Reader& r, Value& out) {
    int c;
    if (!peek_value(r, c)) return false;
    if (c != '[') return r.invalid_type(expected);
    return r.read_value(out);
  }
  static bool from_value(const Value& v, Value& out, std::string& err) {
    if (!v.is_array()) return err = invalid_type_text(v, expected), false;
    out = v;
    return true;
  }
  static Value give(Value&& v) { return std::move(v); }
  static bool take(Value& v, Value& out, std::string& err) {
    if (!v.is_array()) return err = invalid_type_text(v, expected), false;
    out = std::move(v);
    return true;
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

template <>
struct Codec<Date> {
  static constexpr std::string_view expected = "a formatted date string";
  static bool read(Reader& r, Date& out) {
    int c;
    if (!peek_value(r, c)) return false;
    if (c != '"') return r.invalid_type(expected);
    std::string text;
    if (!r.read_string_at_quote(text)) return false;
    auto d = parse_date(text);
    if (!d) return r.fail(d.error());
    out = *d;
    return true;
  }
  static bool from_value(const Value& v, Date& out, std::string& err) {
    if (!v.is_string()) return err = invalid_type_text(v, expected), false;
    auto d = parse_date(v.as_string());
    if (!d) return err = d.error(), false;
    out = *d;
    return true;
  }
  static Value give(const Date& d) { return Value(format_date(d)); }
  static void write(Writer& w, const Date& d) { w.string(format_date(d)); }
};

// None is JSON null; anything else is the inner value.
template <class T, class Inner = Codec<T>>
struct OptionalCodec {
  static constexpr std::string_view expected = Inner::expected;
  static bool read(Reader& r, std::optional<T>& out) {
    if (r.peek_ws() == 'n') {
      r.eat();
      out.reset();
      return r.parse_ident("ull");
    }
    T v{};
    if (!Inner::read(r, v)) return false;
    out = std::move(v);
    return true;
  }
  static bool from_value(const Value& v, std::optional<T>& out, std::string& err) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    T inner{};
    if (!Inner::from_value(v, inner, err)) return false;
    out = std::move(inner);
    return true;
  }
  static Value give(std::optional<T>&& v) { return v ? give_with<Inner>(std::move(*v)) : Value(); }
  static bool take(Value& v, std::optional<T>& out, std::string& err) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    T inner{};
    if (!take_with<Inner>(v, inner, err)) return false;
    out = std::move(inner);
    return true;
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) Inner::write(w, *v);
    else w.null();
  }
};
template <class T>
struct Codec<std::optional<T>> : OptionalCodec<T> {};

template <class T, class Elem = Codec<T>>
struct ListCodec {
  static constexpr std::string_view expected = "a sequence";
  static bool read(Reader& r, std::vector<T>& out) {
    int c;
    if (!peek_value(r, c)) return false;
    if (c != '[') return r.invalid_type(expected);
    if (!r.enter()) return false;
    r.eat();
    out.clear();
    bool first = true;
    bool ok = true;
    for (;;) {
      bool has = false;
      if (!r.next_element(first, has)) {
        ok = false;
        break;
      }
      if (!has) break;
      out.emplace_back();
      if (!Elem::read(r, out.back())) {
        ok = false;
        break;
      }
    }
    ok = r.end_array() && ok;
    r.leave();
    r.place();
    return ok;
  }
  static bool from_value(const Value& v, std::vector<T>& out, std::string& err) {
    if (!v.is_array()) return err = invalid_type_text(v, expected), false;
    out.clear();
    out.reserve(v.as_array().size());
    for (const Value& e : v.as_array()) {
      out.emplace_back();
      if (!Elem::from_value(e, out.back(), err)) return false;
    }
    return true;
  }
  static Value give(std::vector<T>&& v) {
    if constexpr (std::is_same_v<T, Value> && std::is_same_v<Elem, Codec<Value>>) {
      return Value(std::move(v));
    } else {
      Array arr;
      arr.reserve(v.size());
      for (T& e : v) arr.push_back(give_with<Elem>(std::move(e)));
      return Value(std::move(arr));
    }
  }
  static bool take(Value& v, std::vector<T>& out, std::string& err) {
    if (!v.is_array()) return err = invalid_type_text(v, expected), false;
    if constexpr (std::is_same_v<T, Value> && std::is_same_v<Elem, Codec<Value>>) {
      out = std::move(v.as_array());
      return true;
    } else {
      out.clear();
      out.reserve(v.as_array().size());
      for (Value& e : v.as_array()) {
        out.emplace_back();
        if (!take_with<Elem>(e, out.back(), err)) return false;
      }
      return true;
    }
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& e : v) {
      w.element();
      Elem::write(w, e);
    }
    w.end_array();
  }
};
template <class T>
struct Codec<std::vector<T>> : ListCodec<T> {};

// Text-keyed maps; a key given twice keeps the later value. Written in ascending key order.
template <class V, class Elem = Codec<V>>
struct MapCodec {
  using Map = std::map<std::string, V>;
  static constexpr std::string_view expected = "a map";
  static bool read(Reader& r, Map& out) {
    int c;
    if (!peek_value(r, c)) return false;
    if (c != '{') return r.invalid_type(expected);
    if (!r.enter()) return false;
    r.eat();
    out.clear();
    bool first = true;
    bool ok = true;
    for (;;) {
      bool has = false;
      if (!r.next_key(first, has)) {
        ok = false;
        break;
      }
      if (!has) break;
      std::string key;
      V value{};
      if (!r.read_string_at_quote(key) || !r.colon() || !Elem::read(r, value)) {
        ok = false;
        break;
      }
      out.insert_or_assign(std::move(key), std::move(value));
    }
    ok = r.end_object() && ok;
    r.leave();
    r.place();
    return ok;
  }
  static bool from_value(const Value& v, Map& out, std::string& err) {
    if (!v.is_object()) return err = invalid_type_text(v, expected), false;
    out.clear();
    for (const auto& [k, e] : v.as_object()) {
      V value{};
      if (!Elem::from_value(e, value, err)) return false;
      out.insert_or_assign(k, std::move(value));
    }
    return true;
  }
  // std::map and Object share the byte order of keys, so the members are already in place.
  static Value give(Map&& m) {
    std::vector<std::pair<std::string, Value>> members;
    members.reserve(m.size());
    for (auto& [k, v] : m) members.emplace_back(k, give_with<Elem>(std::move(v)));
    Object obj;
    obj.adopt(std::move(members));
    return Value(std::move(obj));
  }
  static void write(Writer& w, const Map& m) {
    w.begin_object();
    for (const auto& [k, v] : m) {
      w.key(k);
      Elem::write(w, v);
    }
    w.end_object();
  }
};
template <class V>
struct Codec<std::map<std::string, V>> : MapCodec<V> {};

// ---------------------------------------------------------------- enumerations

// Specialise with: static constexpr std::array<std::pair<E, std::string_view>, N> names = {...};
template <class E>
struct EnumNames;

std::string unknown_variant_text(std::string_view found, const std::string_view* names, size_t count);

template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E>, std::void_t<decltype(EnumNames<E>::names)>>> {
  static constexpr std::string_view expected = "a string";
  static bool lookup(std::string_view text, E& out, std::string& err) {
    for (const auto& [value, name] : EnumNames<E>::names) {
      if (name == text) {
        out = value;
        return true;
      }
    }
    std::array<std::string_view, EnumNames<E>::names.size()> list{};
    for (size_t i = 0; i < list.size(); ++i) list[i] = EnumNames<E>::names[i].second;
    err = unknown_variant_text(text, list.data(), list.size());
    return false;
  }
  static bool read(Reader& r, E& out) {
    int c;
    if (!peek_value(r, c)) return false;
    if (c != '"') return r.fail_peek("expected value");
    std::string text;
    if (!r.read_string_at_quote(text)) return false;
    std::string err;
    return lookup(text, out, err) || r.fail(std::move(err));
  }
  static bool from_value(const Value& v, E& out, std::string& err) {
    if (!v.is_string()) return err = invalid_type_text(v, "unit variant"), false;
    return lookup(v.as_string(), out, err);
  }
  static std::string_view name_of(E value) {
    for (const auto& [v, name] : EnumNames<E>::names)
      if (v == value) return name;
    return {};
  }
  static Value give(E value) { return Value(name_of(value)); }
  static void write(Writer& w, E value) { w.string(name_of(value)); }
};

// ---------------------------------------------------------------- records

enum class Presence { Required, Optional, Defaulted };
// How an optional field is written when it holds none.
enum class WhenNone { WriteNull, Omit };

template <class Rec, class M, class C>
struct Field {
  using record_type = Rec;
  using member_type = M;
  using codec = C;
  std::string_view name;
  M Rec::*member;
  Presence presence;
  M (*make_default)() = nullptr;  // nullptr: a value-initialised M
  WhenNone when_none = WhenNone::WriteNull;
  bool (*omit_value)(const M&) = nullptr;  // writers leave the key out when this says so

  M default_value() const { return make_default ? make_default() : M{}; }
  bool omitted(const M& m) const {
    return (when_none == WhenNone::Omit && detail_is_none(m)) || (omit_value && omit_value(m));
  }

  // The key is left out of the written form while the list (or text) is empty.
  constexpr Field omit_when_empty() const {
    Field f = *this;
    f.omit_value = +[](const M& m) { return m.empty(); };
    return f;
  }
  // The key is left out of the written form while the flag is false.
  constexpr Field omit_when_false() const
    requires std::same_as<M, bool>
  {
    Field f = *this;
    f.omit_value = +[](const bool& b) { return !b; };
    return f;
  }

 private:
  template <class T>
  static constexpr bool detail_is_none(const T&) {
    return false;
  }
  template <class T>
  static constexpr bool detail_is_none(const std::optional<T>& v) {
    return !v.has_value();
  }
};

template <class C, class M>
using codec_for = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;

template <class C = void, class Rec, class M>
constexpr auto required(std::string_view name, M Rec::*m) {
  return Field<Rec, M, codec_for<C, M>>{name, m, Presence::Required};
}
// A field that may be null or absent (none); in the array form it still needs its element.
template <class C = void, class Rec, class T>
constexpr auto optional(std::string_view name, std::optional<T> Rec::*m, WhenNone when_none = WhenNone::WriteNull) {
  return Field<Rec, std::optional<T>, codec_for<C, std::optional<T>>>{name, m, Presence::Optional, nullptr, when_none};
}
// A field that takes its default when absent (or missing at the end of the array form).
template <class C = void, class Rec, class M>
constexpr auto defaulted(std::string_view name, M Rec::*m, std::type_identity_t<M> (*make_default)() = nullptr,
                         WhenNone when_none = WhenNone::WriteNull) {
  return Field<Rec, M, codec_for<C, M>>{name, m, Presence::Defaulted, make_default, when_none};
}

template <class T>
concept Record = requires {
  { T::json_name } -> std::convertible_to<std::string_view>;
  T::json_fields();
};

namespace detail {

template <class F>
void set_absent(typename F::record_type& out, const F& f) {
  out.*(f.member) = f.default_value();
}

std::string missing_field_text(std::string_view name);
std::string duplicate_field_text(std::string_view name);
std::string invalid_length_text(size_t n, std::string_view record, size_t fields);

template <class T>
constexpr size_t field_count() {
  return std::tuple_size_v<decltype(T::json_fields())>;
}

// Index of the declared field with this key, or -1.
template <class T>
int field_index(std::string_view key) {
  static constexpr auto fields = T::json_fields();
  int idx = -1;
  int i = 0;
  std::apply([&](const auto&... f) { ((idx < 0 && f.name == key ? (idx = i, 0) : 0, ++i), ...); }, fields);
  return idx;
}

// Calls fn(field) for the field at index idx.
template <class T, class Fn>
void with_field(size_t idx, Fn&& fn) {
  static constexpr auto fields = T::json_fields();
  size_t i = 0;
  std::apply([&](const auto&... f) { ((i++ == idx ? (fn(f), 0) : 0), ...); }, fields);
}

// After the members of an object: fields not seen take their defaults, in declaration order, up to
// the first required one missing, whose name is answered.
template <class T>
std::optional<std::string_view> fill_absent(T& out, const std::bitset<64>& seen) {
  static constexpr auto fields = T::json_fields();
  std::optional<std::string_view> missing;
  size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        (([&] {
           if (!missing && !seen[i]) {
             if (f.presence == Presence::Required) missing = f.name;
             else set_absent(out, f);
           }
           ++i;
         }()),
         ...);
      },
      fields);
  return missing;
}

// One field from a generic value: copied, or moved out of it when the caller gives it up.
template <bool Move, class C, class V, class M>
bool convert_field(V& value, M& out, std::string& err) {
  if constexpr (Move) return take_with<C>(value, out, err);
  else return C::from_value(value, out, err);
}

template <class T>
bool read_object_form(Reader& r, T& out) {
  static_assert(field_count<T>() <= 64);
  std::bitset<64> seen;
  bool first = true;
  for (;;) {
    bool has = false;
    if (!r.next_key(first, has)) return false;
    if (!has) break;
    std::string_view key;
    if (!r.read_key(key)) return false;
    int idx = field_index<T>(key);
    if (idx < 0) {
      if (!r.colon() || !r.skip_value()) return false;
      continue;
    }
    if (seen[idx]) return r.fail_unplaced(duplicate_field_text(key));
    if (!r.colon()) return false;
    bool ok = true;
    with_field<T>(idx, [&](const auto& f) {
      using F = std::decay_t<decltype(f)>;
      ok = F::codec::read(r, out.*(f.member));
    });
    if (!ok) return false;
    seen[idx] = true;
  }
  auto missing = fill_absent(out, seen);
  return !missing || r.fail_unplaced(missing_field_text(*missing));
}

template <class T>
bool read_array_form(Reader& r, T& out) {
  static constexpr auto fields = T::json_fields();
  constexpr size_t count = field_count<T>();
  bool first = true;
  bool ended = false;
  bool ok = true;
  size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        (([&] {
           if (!ok) return;
           if (!ended) {
             bool has = false;
             if (!r.next_element(first, has)) {
               ok = false;
               return;
             }
             ended = !has;
           }
           if (ended) {
             if (f.presence == Presence::Defaulted) set_absent(out, f);
             else ok = r.fail_unplaced(invalid_length_text(i, T::json_name, count));
           } else {
             using F = std::decay_t<decltype(f)>;
             ok = F::codec::read(r, out.*(f.member));
           }
           ++i;
         }()),
         ...);
      },
      fields);
  return ok;
}

}  // namespace detail

// The number of fields T declares.
template <class T>
constexpr size_t field_count() {
  return detail::field_count<T>();
}

// The position of the field with this key in T's table; none for a key T does not declare.
template <class T>
std::optional<size_t> field_position(std::string_view key) {
  const int idx = detail::field_index<T>(key);
  if (idx < 0) return std::nullopt;
  return static_cast<size_t>(idx);
}

template <Record T>
struct Codec<T> {
  static constexpr std::string_view expected = T::json_name;  // used after "struct "
  static bool read(Reader& r, T& out) {
    int c;
    if (!peek_value(r, c)) return false;
    if (c != '{' && c != '[') return r.invalid_type(std::string("struct ") + std::string(T::json_name));
    if (!r.enter()) return false;
    r.eat();
    bool ok;
    if (c == '{') {
      ok = detail::read_object_form(r, out);
      ok = r.end_object() && ok;
    } else {
      ok = detail::read_array_form(r, out);
      ok = r.end_array() && ok;
    }
    r.leave();
    r.place();
    return ok;
  }

  static bool from_value(const Value& v, T& out, std::string& err) { return convert<false>(v, out, err); }
  static bool take(Value& v, T& out, std::string& err) { return convert<true>(v, out, err); }

  // Reads fields from an object or array value, copying (Move false) or moving (Move true) them.
  template <bool Move, class V>
  static bool convert(V& v, T& out, std::string& err) {
    static constexpr auto fields = T::json_fields();
    constexpr size_t count = detail::field_count<T>();
    if (v.is_object()) {
      auto& obj = v.as_object();
      // Keys come in ascending byte order, as the generic map yields them.
      std::bitset<64> seen;
      bool ok = true;
      for (auto& [key, value] : obj) {
        int idx = detail::field_index<T>(key);
        if (idx < 0) continue;
        seen[idx] = true;
        detail::with_field<T>(idx, [&](const auto& f) {
          using F = std::decay_t<decltype(f)>;
          ok = detail::convert_field<Move, typename F::codec>(value, out.*(f.member), err);
        });
        if (!ok) return false;
      }
      auto missing = detail::fill_absent(out, seen);
      if (!missing) return true;
      err = detail::missing_field_text(*missing);
      return false;
    }
    if (v.is_array()) {
      auto& arr = v.as_array();
      bool ok = true;
      size_t i = 0;
      std::apply(
          [&](const auto&... f) {
            (([&] {
               if (!ok) return;
               using F = std::decay_t<decltype(f)>;
               if (i < arr.size()) ok = detail::convert_field<Move, typename F::codec>(arr[i], out.*(f.member), err);
               else if (f.presence == Presence::Defaulted) detail::set_absent(out, f);
               else {
                 err = detail::invalid_length_text(i, T::json_name, count);
                 ok = false;
               }
               ++i;
             }()),
             ...);
          },
          fields);
      if (ok && arr.size() > count) {
        err = "invalid length " + std::to_string(arr.size()) + ", expected fewer elements in array";
        ok = false;
      }
      return ok;
    }
    err = invalid_type_text(v, std::string("struct ") + std::string(T::json_name));
    return false;
  }

  static Value give(T&& rec) {
    static constexpr auto fields = T::json_fields();
    std::vector<std::pair<std::string, Value>> members;
    members.reserve(detail::field_count<T>());
    std::apply(
        [&](const auto&... f) {
          (([&] {
             using F = std::decay_t<decltype(f)>;
             auto& m = rec.*(f.member);
             if (f.omitted(m)) return;
             members.emplace_back(std::string(f.name), give_with<typename F::codec>(std::move(m)));
           }()),
           ...);
        },
        fields);
    Object obj;
    obj.adopt(std::move(members));
    return Value(std::move(obj));
  }

  static void write(Writer& w, const T& rec) {
    static constexpr auto fields = T::json_fields();
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
          (([&] {
             using F = std::decay_t<decltype(f)>;
             const auto& m = rec.*(f.member);
             if (f.omitted(m)) return;
             w.key(f.name);
             F::codec::write(w, m);
           }()),
           ...);
        },
        fields);
    w.end_object();
  }
};

// ---------------------------------------------------------------- whole inputs

// Reads one whole input with codec C; the error text is the placed display text.
template <class T, class C = Codec<T>>
Result<T> read_json(std::string_view input, Input kind) {
  Reader r(input, kind);
  T out{};
  if (!C::read(r, out) || !r.finish()) return error(r.error().display());
  return out;
}
template <class T, class C = Codec<T>>
Result<T> read_bytes(std::string_view bytes) {
  return read_json<T, C>(bytes, Input::Bytes);
}
template <class T, class C = Codec<T>>
Result<T> read_text(std::string_view text) {
  return read_json<T, C>(text, Input::Text);
}

// The same, keeping generic objects and arrays that are already in compact written form as spans
// of the input (see HeldText) instead of building their trees: for large inputs whose generic
// parts are mostly passed on or written again. The values keep the input alive.
template <class T, class C = Codec<T>>
Result<T> read_json_holding(SharedText input, Input kind) {
  Reader r(*input, kind);
  r.hold_text(input);
  T out{};
  if (!C::read(r, out) || !r.finish()) return error(r.error().display());
  return out;
}

// Reads a record from a generic value (command requests): no positions.
template <class T, class C = Codec<T>>
Result<T> from_value(const Value& v) {
  T out{};
  std::string err;
  if (!C::from_value(v, out, err)) return error(std::move(err));
  return out;
}

// The same for a value the caller gives up; texts and generic values are moved out of it.
template <class T, class C = Codec<T>>
Result<T> take_value(Value&& v) {
  T out{};
  std::string err;
  if (!take_with<C>(v, out, err)) return error(std::move(err));
  return out;
}

template <class T, class C = Codec<T>>
std::string write_json(const T& v, Layout layout) {
  Writer w(layout);
  C::write(w, v);
  return w.take();
}
template <class T, class C = Codec<T>>
std::string to_compact(const T& v) {
  return write_json<T, C>(v, Layout::Compact);
}
template <class T, class C = Codec<T>>
std::string to_indented(const T& v) {
  return write_json<T, C>(v, Layout::Indented);
}

// Parses one whole generic value; its objects and arrays are held in their written form in a text
// of the read's own (see HeldText).
Result<Value> parse(std::string_view input, Input kind = Input::Bytes);
// The same, holding objects and arrays in compact written form as spans of the input.
Result<Value> parse_holding(SharedText input, Input kind = Input::Bytes);
// The same with every object and array built as a tree of values: the plain form, which the held
// forms must equal in every outcome (tests compare them).
Result<Value> parse_as_tree(std::string_view input, Input kind = Input::Bytes);

template <class C, class T>
Value give_with(T&& v) {
  using Plain = std::remove_cvref_t<T>;
  if constexpr (requires(Plain p) { C::give(std::move(p)); }) {
    return C::give(std::move(v));
  } else {
    Writer w(Layout::Compact);
    C::write(w, v);
    auto parsed = parse(w.str(), Input::Text);
    return parsed ? std::move(*parsed) : Value();
  }
}

// The generic value of a record's written form, giving the record up.
template <class T, class C = Codec<T>>
Value give_value(T&& v) {
  return give_with<C>(std::move(v));
}

}  // namespace pw::json
