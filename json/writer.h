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

  // From now on held texts (compact layout only) are referred to where they lie instead of
  // copied: the written form is then pieces(), not str(), and lives only as long as the held
  // values' texts. Held values that lie back to back in one text, apart from separators the
  // writer writes anyway, make one piece.
  void refer_to_held_text() { refer_held_ = true; }
  // The written form in order: stretches of str() and the texts referred to. Empty pieces are left out.
  std::vector<std::string_view> pieces() const;

 private:
  void newline_indent();
  void line_at(size_t depth);
  void refer(std::string_view text, std::string_view source);
  void lay_out_held(std::string_view text);

  // A text referred to, standing before the byte at `at` of out_; source is the whole text it lies in.
  struct Reference {
    size_t at;
    std::string_view text;
    std::string_view source;
  };

  bool pretty_;
  bool refer_held_ = false;
  std::string out_;
  std::vector<Reference> references_;
  // Per open level: whether it has a member or element yet.
  std::vector<bool> has_item_;
};

// Shortest round-trip text of a finite double: 1.5, 3.0, -0.0, 1e16, 1.8446744073709552e19, 1e-6.
std::string format_float(double v);
void append_escaped(std::string& out, std::string_view s);  // with the quotes

// Convenience for generic values.
std::string to_compact(const Value& v);
std::string to_indented(const Value& v);

// A compact JSON text as a log of outside texts keeps it: every character a quoted literal escapes
// (base/quoted_literal.h) written as JSON's \u escape (each UTF-16 unit), and each byte that is no
// UTF-8 character as \ufffd. The same JSON, on one line, showing every character.
std::string printable_json(std::string_view compact);

}  // namespace pw::json
