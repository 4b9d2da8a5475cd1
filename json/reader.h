// Streaming JSON reader over one whole input, with the system's exact error texts and positions.
//
// Primitives return false once an error is recorded in the reader; the first error ends the read.
#pragma once

#include <cstdint>
#include <cstring>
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
  // text (see HeldText) rather than copied. source must be the input being read.
  void hold_text(SharedText source) {
    if (source && source->data() == in_.data() && source->size() == in_.size()) source_ = std::move(source);
  }
  // Builds every generic object and array as a tree of values instead of holding its written form:
  // the plain form of a value, which tests compare the held one with.
  void build_trees() { trees_only_ = true; }
  // The one level of the held text that starts at offset of the text this reader holds (see
  // hold_text): its members or elements, nested objects and arrays held as spans of the same text.
  bool read_held_level(size_t offset, Value& out);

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
  // Reads a generic value. Objects and arrays are held in their compact written form (see
  // HeldText): where they lie when the input is in that form already and held (hold_text), else
  // written so into the read's own text while they are read.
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

  // A member of an object being written into the own text.
  struct OwnMember {
    size_t key_at = 0;  // in the input, or in keys_ when decoded
    size_t key_size = 0;
    uint64_t key_prefix = 0;  // its first bytes, ordered as the key
    bool key_decoded = false;
    size_t start = 0;  // its key's quote, from the value's start in the own text
    size_t end = 0;    // past its value
  };
  // The fast path's outcome for one object or array.
  enum class Written { Done, KeepSpans, Refused };

  bool read_container(int c, Value& out);
  bool read_tree(int c, Value& out);
  Written write_own(bool spans_may_pay);
  bool write_slow_text(OwnMember* key);
  bool write_float(size_t end);
  void order_members(size_t begin, size_t first);
  bool same_keys_as_last(const OwnMember* members, size_t count) const;
  void order_keys(const OwnMember* members, size_t count);
  std::string_view member_key(const OwnMember& m) const;
  // Keys in byte order.
  bool member_before(const OwnMember& a, const OwnMember& b) const;
  // Room for n bytes and kOwnSlack more, which short pieces are written over.
  static constexpr size_t kOwnSlack = 32;
  char* own_room(size_t n) {
    if (own_capacity_ - own_used_ < n + kOwnSlack) grow_own(n + kOwnSlack);
    return own_data_ + own_used_;
  }
  void own_put(const char* bytes, size_t n) {
    std::memcpy(own_room(n), bytes, n);
    own_used_ += n;
  }
  void own_put(char c) {
    *own_room(1) = c;
    ++own_used_;
  }
  void grow_own(size_t n);
  Value own_value(bool object);

  std::string_view in_;
  Input kind_;
  // Bytes input that is not valid UTF-8 as a whole: each decoded text is checked. Input that is
  // valid as a whole needs no check per text, since no text can then hold an invalid sequence.
  bool check_texts_;
  size_t pos_ = 0;
  int depth_left_ = kNestingAllowance;
  std::optional<ReadError> error_;
  SharedText source_;
  bool trees_only_ = false;
  // The read's own text: the compact written form of values that are not in that form in the
  // input (or that the input does not hold), shared by the values held in it. Written at
  // own_used_; the value being written starts at own_start_.
  struct OwnText;
  std::shared_ptr<OwnText> own_;
  char* own_data_ = nullptr;
  size_t own_capacity_ = 0;
  size_t own_used_ = 0;
  size_t own_start_ = 0;
  std::vector<OwnMember> own_members_;  // of the open objects, innermost last
  std::string keys_;                                 // keys with escapes, decoded
  std::string moved_;                                // members being put in key order
  // The keys of the last object put in order, and that order (its first last_kept_ entries).
  std::vector<OwnMember> last_keys_;
  std::vector<uint32_t> last_order_;
  size_t last_kept_ = 0;
  std::string scratch_;  // keys with escapes
  // Per nesting level: elements and members gathered before their container is built at its
  // exact size.
  std::vector<Array> array_scratch_;
  std::vector<std::vector<std::pair<std::string, Value>>> member_scratch_;
};

// Texts used in invalid-type and invalid-value messages.
std::string describe_float(double f);  // "floating point `1.5`"
// Names a value as the invalid-type message does ("integer `5`", "map", a text as "string " and its
// quoted text literal, ...).
std::string describe_value(const Value& v);

}  // namespace pw::json
