// JSON writer: compact (no white space) or indented (two spaces per level).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace pw::json {

enum class Layout { Compact, Indented };

class Writer {
 public:
  explicit Writer(Layout layout = Layout::Compact) : pretty_(layout == Layout::Indented) {}

  void null() { out_ += "null"; }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void u64(uint64_t v);
  void i64(int64_t v);
  void f64(double v);  // shortest round-trip digits; NaN and infinities as null
  void string(std::string_view s);
  void value(const Value& v);
  // Text already in its written form, appended as it is.
  void raw(std::string_view text) { out_ += text; }
  void reserve(size_t capacity) { out_.reserve(capacity); }

  void begin_object();
  void key(std::string_view k);  // separator, key and colon of the next member
  void end_object();
  void begin_array();
  void element();  // separator before the next element
  void end_array();

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void newline_indent();

  bool pretty_;
  std::string out_;
  // Per open level: whether it has a member or element yet.
  std::vector<bool> has_item_;
};

// Shortest round-trip text of a finite double: 1.5, 3.0, -0.0, 1e16, 1.8446744073709552e19, 1e-6.
std::string format_float(double v);
void append_escaped(std::string& out, std::string_view s);  // with the quotes

// Convenience for generic values.
std::string to_compact(const Value& v);
std::string to_indented(const Value& v);

}  // namespace pw::json
