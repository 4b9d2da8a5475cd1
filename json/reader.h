// Streaming JSON reader over one whole input, with the system's exact error texts and positions.
//
// Primitives return false once an error is recorded in the reader; the first error ends the read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"

namespace pw::json {

// Bytes input must hold valid UTF-8 in every text it decodes; text input is UTF-8 already.
enum class Input { Bytes, Text };

struct ReadError {
  std::string message;
  uint64_t line = 0;  // 0: not placed yet
  uint64_t column = 0;
  // The message, then " at line L column C" once placed.
  std::string display() const;
};

// How a number was classified while reading.
struct Number {
  enum class Kind { Unsigned, Negative, Float } kind = Kind::Unsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

class Reader {
 public:
  static constexpr int kNestingAllowance = 128;

  Reader(std::string_view input, Input kind);

  // Generic objects and arrays already in compact written form are then kept as spans of this
  // text (see HeldText) rather than built into trees. source must be the input being read.
  void hold_text(SharedText source) {
    if (source && source->data() == in_.data() && source->size() == in_.size()) source_ = std::move(source);
  }

  Input kind() const { return kind_; }
  size_t pos() const { return pos_; }
  bool failed() const { return error_.has_value(); }
  const ReadError& error() const { return *error_; }
  ReadError take_error() { return std::move(*error_); }

  // --- bytes ---
  bool at_end() const { return pos_ >= in_.size(); }
  int peek() const { return pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_]) : -1; }
  void eat() { ++pos_; }
  void skip_ws();
  // Skips white space, answers the next byte or -1 at the end.
  int peek_ws() {
    skip_ws();
    return peek();
  }

  // --- errors ---
  // Placed at a byte offset.
  bool fail_at(std::string message, size_t offset);
  // Placed at the current position (past everything consumed).
  bool fail(std::string message) { return fail_at(std::move(message), pos_); }
  // Placed just past the next byte (or at the end of the input).
  bool fail_peek(std::string message) { return fail_at(std::move(message), pos_ < in_.size() ? pos_ + 1 : pos_); }
  // Recorded without a place; the enclosing value places it (see place()).
  bool fail_unplaced(std::string message);
  // Gives an unplaced error the current position.
  void place();

  // --- structure primitives ---
  // Next key of an object; has_key is false at the closing brace (left unread). Position ends at the key's quote.
  bool next_key(bool& first, bool& has_key);
  bool colon();
  // Next element of an array; has_element is false at the closing bracket (left unread).
  bool next_element(bool& first, bool& has_element);
  bool end_object();
  bool end_array();
  // One unit of the nesting allowance; fails with "recursion limit exceeded" past the opening byte.
  bool enter();
  void leave() { ++depth_left_; }
  // After the whole value: only white space may follow.
  bool finish();

  // --- scalars ---
  // Reads a text starting at its opening quote (already peeked, not consumed).
  bool read_string_at_quote(std::string& out);
  // Reads an object key at its opening quote; the view lives until the next read.
  bool read_key(std::string_view& out);
  bool parse_ident(std::string_view rest);
  // Reads a number starting at a minus or digit (not consumed).
  bool parse_number(Number& out);
  // Skips one whole value of any nesting without using the allowance.
  bool skip_value();
  // The invalid-type error: names the next value, then fails with "invalid type: F, expected X".
  bool invalid_type(std::string_view expected);
  // Reads a generic value.
  bool read_value(Value& out);

 private:
  bool parse_escape(std::string* out);
  bool decode_hex4(uint16_t& out);
  bool scan_string(std::string* out);
  // Where the text whose escape or end is at p stops: its closing quote, a control character or
  // the end of input.
  size_t escaped_text_end(size_t p) const;
  bool skip_string_at_quote();
  bool scan_number(Number* out);
  bool skip_number();
  bool skip_scalar(int c);
  bool finish_number(bool positive, uint64_t significand, Number& out);
  bool parse_float_tail(size_t start, Number* out);
  // The end of the compact written form starting at p, or 0 where the text is not exactly what the
  // writer produces (or not valid at all: the tree reader then reports it).
  size_t written_form_end(size_t p, int depth) const;
  size_t written_text_end(size_t p) const;
  size_t written_integer_end(size_t p) const;

  std::string_view in_;
  Input kind_;
  // Bytes input that is not valid UTF-8 as a whole: each decoded text is checked. Input that is
  // valid as a whole needs no check per text, since no text can then hold an invalid sequence.
  bool check_texts_;
  size_t pos_ = 0;
  int depth_left_ = kNestingAllowance;
  std::optional<ReadError> error_;
  SharedText source_;
  std::string scratch_;  // keys with escapes
  // Per nesting level: elements and members gathered before their container is built at its
  // exact size.
  std::vector<Array> array_scratch_;
  std::vector<std::vector<std::pair<std::string, Value>>> member_scratch_;
};

// Texts used in invalid-type and invalid-value messages.
std::string describe_float(double f);  // "floating point `1.5`"
std::string quote_debug(std::string_view s);  // "\"text\"" with \" \\ \t \r \n escaped
// Names a value as the invalid-type message does ("integer `5`", "map", ...).
std::string describe_value(const Value& v);

}  // namespace pw::json
