#include "json/reader.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "base/hex.h"
#include "base/quoted_literal.h"
#include "base/utf8.h"
#include "json/string_scan.h"
#include "json/writer.h"

namespace pw::json {

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string ReadError::display() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string describe_float(double f) { return "floating point `" + format_float(f) + "`"; }

std::string describe_value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Unsigned: return "integer `" + std::to_string(v.as_unsigned()) + "`";
    case Value::Kind::Negative: return "integer `" + std::to_string(v.as_negative()) + "`";
    case Value::Kind::Float: return describe_float(v.as_float());
    case Value::Kind::String: return "string " + quoted_text_literal(v.as_string());
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return {};
}

void Reader::skip_ws() {
  while (pos_ < in_.size()) {
    char c = in_[pos_];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') ++pos_;
    else break;
  }
}

Reader::Reader(std::string_view input, Input kind)
    : in_(input), kind_(kind), check_texts_(kind == Input::Bytes && !is_valid_utf8(input)) {}

bool Reader::fail_at(std::string message, size_t offset) {
  if (error_) return false;
  ReadError e;
  e.message = std::move(message);
  e.line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset && i < in_.size(); ++i) {
    if (in_[i] == '\n') {
      ++e.line;
      line_start = i + 1;
    }
  }
  e.column = offset - line_start;
  error_ = std::move(e);
  return false;
}

bool Reader::fail_unplaced(std::string message) {
  if (error_) return false;
  error_ = ReadError{std::move(message), 0, 0};
  return false;
}

void Reader::place() {
  if (error_ && error_->line == 0) {
    std::string msg = std::move(error_->message);
    error_.reset();
    fail_at(std::move(msg), pos_);
  }
}

bool Reader::next_key(bool& first, bool& has_key) {
  int c = peek_ws();
  if (c == '}') {
    has_key = false;
    return true;
  }
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) return fail_peek("expected `,` or `}`");
    first = false;
  } else {
    return fail_peek("EOF while parsing an object");
  }
  if (c == '"') {
    has_key = true;
    return true;
  }
  if (c == '}') return fail_peek("trailing comma");
  if (c < 0) return fail_peek("EOF while parsing a value");
  return fail_peek("key must be a string");
}

bool Reader::colon() {
  int c = peek_ws();
  if (c == ':') {
    eat();
    return true;
  }
  if (c < 0) return fail_peek("EOF while parsing an object");
  return fail_peek("expected `:`");
}

bool Reader::next_element(bool& first, bool& has_element) {
  int c = peek_ws();
  if (c == ']') {
    has_element = false;
    return true;
  }
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) return fail_peek("expected `,` or `]`");
    first = false;
  } else {
    return fail_peek("EOF while parsing a list");
  }
  if (c == ']') return fail_peek("trailing comma");
  if (c < 0) return fail_peek("EOF while parsing a value");
  has_element = true;
  return true;
}

bool Reader::end_object() {
  int c = peek_ws();
  if (c == '}') {
    eat();
    return true;
  }
  if (c == ',') return fail_peek("trailing comma");
  if (c < 0) return fail_peek("EOF while parsing an object");
  return fail_peek("trailing characters");
}

bool Reader::end_array() {
  int c = peek_ws();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    if (peek_ws() == ']') return fail_peek("trailing comma");
    return fail_peek("trailing characters");
  }
  if (c < 0) return fail_peek("EOF while parsing a list");
  return fail_peek("trailing characters");
}

bool Reader::enter() {
  if (--depth_left_ == 0) return fail_peek("recursion limit exceeded");
  return true;
}

bool Reader::finish() {
  if (failed()) return false;
  skip_ws();
  if (!at_end()) return fail_peek("trailing characters");
  return true;
}

bool Reader::decode_hex4(uint16_t& out) {
  if (pos_ + 4 > in_.size()) {
    pos_ = in_.size();
    return fail("EOF while parsing a string");
  }
  uint16_t n = 0;
  for (int i = 0; i < 4; ++i) {
    int v = hex_value(in_[pos_]);
    ++pos_;
    if (v < 0) return fail("invalid escape");
    n = static_cast<uint16_t>((n << 4) | v);
  }
  out = n;
  return true;
}

// With out null the escape is only checked (letter and hexadecimal digits): a skipped text is
// never decoded, so surrogate pairing is not examined.
bool Reader::parse_escape(std::string* out) {
  if (at_end()) return fail("EOF while parsing a string");
  char c = in_[pos_++];
  char decoded;
  switch (c) {
    case '"': decoded = '"'; break;
    case '\\': decoded = '\\'; break;
    case '/': decoded = '/'; break;
    case 'b': decoded = '\b'; break;
    case 'f': decoded = '\f'; break;
    case 'n': decoded = '\n'; break;
    case 'r': decoded = '\r'; break;
    case 't': decoded = '\t'; break;
    case 'u': decoded = 0; break;
    default: return fail("invalid escape");
  }
  if (c != 'u') {
    if (out) *out += decoded;
    return true;
  }
  uint16_t n1;
  if (!decode_hex4(n1)) return false;
  if (!out) return true;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail("lone leading surrogate in hex escape");
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(*out, n1);
    return true;
  }
  // A leading surrogate must be followed by the escape of its trailing partner.
  if (at_end()) return fail("EOF while parsing a string");
  if (in_[pos_++] != '\\') return fail("unexpected end of hex escape");
  if (at_end()) return fail("EOF while parsing a string");
  if (in_[pos_++] != 'u') return fail("unexpected end of hex escape");
  uint16_t n2;
  if (!decode_hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail("lone leading surrogate in hex escape");
  append_utf8(*out, ((static_cast<uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

bool Reader::read_string_at_quote(std::string& out) {
  out.clear();
  return scan_string(&out);
}

bool Reader::skip_string_at_quote() { return scan_string(nullptr); }

// One text from its opening quote: decoded into out, or with out null only checked.
bool Reader::scan_string(std::string* out) {
  eat();  // opening quote
  size_t start = pos_;
  const size_t n = in_.size();
  bool sized = false;
  for (;;) {
    pos_ = find_string_stop(in_, pos_);
    if (pos_ >= n) return fail("EOF while parsing a string");
    char c = in_[pos_];
    if (out && c == '\\' && !sized) {
      // Decoded piece by piece, a long text would be regrown and copied many times: size it once
      // (escapes only ever shorten it).
      out->reserve(out->size() + escaped_text_end(pos_) - start);
      sized = true;
    }
    if (out) out->append(in_.data() + start, pos_ - start);
    ++pos_;
    if (c == '"') break;
    if (c == '\\') {
      if (!parse_escape(out)) return false;
      start = pos_;
      continue;
    }
    return fail("control character (\\u0000-\\u001F) found while parsing a string");
  }
  if (out && check_texts_ && !is_valid_utf8(*out)) return fail("invalid unicode code point");
  return true;
}

size_t Reader::escaped_text_end(size_t p) const {
  for (;;) {
    p = find_string_stop(in_, p);
    if (p >= in_.size() || in_[p] != '\\') return std::min(p, in_.size());
    p += 2;  // no escape's second byte ends a text
  }
}

bool Reader::read_key(std::string_view& out) {
  // Fast path: a key without escapes is a view into the input.
  size_t start = pos_ + 1;
  const size_t n = in_.size();
  const size_t p = find_string_stop(in_, start);
  if (p < n && in_[p] == '"') {
    std::string_view key = in_.substr(start, p - start);
    pos_ = p + 1;
    if (check_texts_ && !is_valid_utf8(key)) return fail("invalid unicode code point");
    out = key;
    return true;
  }
  if (!read_string_at_quote(scratch_)) return false;
  out = scratch_;
  return true;
}

bool Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (at_end()) return fail("EOF while parsing a value");
    if (in_[pos_++] != expected) return fail("expected ident");
  }
  return true;
}

bool Reader::parse_number(Number& out) { return scan_number(&out); }

bool Reader::skip_number() { return scan_number(nullptr); }

// One number from its minus or first digit: classified into out, or with out null only checked
// (a skipped number is never converted, so its magnitude is not judged).
bool Reader::scan_number(Number* out) {
  const size_t start = pos_;
  bool positive = true;
  if (peek() == '-') {
    eat();
    positive = false;
  }
  if (at_end()) return fail("EOF while parsing a value");
  char first = in_[pos_++];
  uint64_t significand = 0;
  bool overflow = false;
  if (first == '0') {
    if (is_digit(peek())) return fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<uint64_t>(first - '0');
    while (is_digit(peek())) {
      uint64_t d = static_cast<uint64_t>(in_[pos_] - '0');
      if (!overflow && significand > (std::numeric_limits<uint64_t>::max() - d) / 10) overflow = true;
      if (!overflow) significand = significand * 10 + d;
      eat();
    }
  } else {
    return fail("invalid number");
  }
  int c = peek();
  if (c == '.' || c == 'e' || c == 'E' || overflow) return parse_float_tail(start, out);
  if (out) finish_number(positive, significand, *out);
  return true;
}

bool Reader::finish_number(bool positive, uint64_t significand, Number& out) {
  if (positive) {
    out = {Number::Kind::Unsigned, significand, 0, 0};
    return true;
  }
  if (significand == 0) {
    out = {Number::Kind::Float, 0, 0, -0.0};
    return true;
  }
  if (significand <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) {
    out = {Number::Kind::Negative, 0, static_cast<int64_t>(0 - significand), 0};
    return true;
  }
  out = {Number::Kind::Float, 0, 0, -static_cast<double>(significand)};
  return true;
}

bool Reader::parse_float_tail(size_t start, Number* out) {
  if (peek() == '.') {
    eat();
    bool digits = false;
    while (is_digit(peek())) {
      eat();
      digits = true;
    }
    if (!digits) return at_end() ? fail_peek("EOF while parsing a value") : fail_peek("invalid number");
  }
  int c = peek();
  if (c == 'e' || c == 'E') {
    eat();
    c = peek();
    if (c == '+' || c == '-') eat();
    if (at_end()) return fail("EOF while parsing a value");
    if (!is_digit(in_[pos_++])) return fail("invalid number");
    while (is_digit(peek())) eat();
  }
  if (!out) return true;
  std::string text(in_.substr(start, pos_ - start));
  double v = std::strtod(text.c_str(), nullptr);
  if (std::isinf(v)) return fail("number out of range");
  *out = {Number::Kind::Float, 0, 0, v};
  return true;
}

// Iterative, so a value nested a million levels deep under an unknown key is skipped without deep
// recursion; skipped values do not count against the nesting allowance. Separators, keys, colons
// and closing brackets go through the same primitives as the reading path, so both report the
// same texts at the same places.
bool Reader::skip_value() {
  std::vector<bool> open_objects;  // one entry per open container: true for an object
  for (;;) {
    bool first = false;
    int c = peek_ws();
    if (c < 0) return fail_peek("EOF while parsing a value");
    if (c == '[' || c == '{') {
      eat();
      open_objects.push_back(c == '{');
      first = true;
    } else if (!skip_scalar(c)) {
      return false;
    }
    // Close finished containers until one wants another element or member.
    for (;;) {
      if (open_objects.empty()) return true;
      bool has = false;
      if (open_objects.back()) {
        if (!next_key(first, has)) return false;
        if (has) {
          if (!skip_string_at_quote() || !colon()) return false;
          break;
        }
        if (!end_object()) return false;
      } else {
        if (!next_element(first, has)) return false;
        if (has) break;
        if (!end_array()) return false;
      }
      open_objects.pop_back();
      first = false;
    }
  }
}

bool Reader::skip_scalar(int c) {
  switch (c) {
    case 'n': eat(); return parse_ident("ull");
    case 't': eat(); return parse_ident("rue");
    case 'f': eat(); return parse_ident("alse");
    case '"': return skip_string_at_quote();
    default:
      if (c != '-' && !is_digit(c)) return fail_peek("expected value");
      return skip_number();
  }
}

bool Reader::invalid_type(std::string_view expected) {
  int c = peek_ws();
  std::string found;
  // A container is named without reading it; a scalar is read so that the message can show it.
  if (c == '[') {
    found = "sequence";
  } else if (c == '{') {
    found = "map";
  } else {
    Value scalar;
    if (!read_value(scalar)) return false;
    found = describe_value(scalar);
  }
  return fail("invalid type: " + found + ", expected " + std::string(expected));
}

// One pass with a stack of the open levels and its steps inlined, rather than a call per value: a
// long history is millions of small values.
size_t Reader::written_form_end(size_t p, int depth) const {
  const char* const in = in_.data();
  const size_t n = in_.size();
  // A text in its written form, valid UTF-8 where the input's texts must be checked (its escapes
  // stand for ASCII, so its bytes are valid exactly when its decoded text is).
  const auto text = [&]() PW_JSON_INLINE {
    const size_t end = written_text_end(in_, p);
    if (end == 0) return false;
    if (check_texts_ && !is_valid_utf8(in_.substr(p + 1, end - p - 2))) return false;
    p = end;
    return true;
  };
  // A key without escapes (whose bytes are then its order) and its colon, after previous (none
  // when its data is null): keys strictly ascending, so none repeats and nothing is to be sorted.
  const auto key = [&](std::string_view& previous) PW_JSON_INLINE {
    if (p >= n || in[p] != '"') return false;
    const size_t end = find_string_stop(in_, p + 1);
    if (end >= n || in[end] != '"') return false;
    const std::string_view k(in + p + 1, end - p - 1);
    if (check_texts_ && !is_valid_utf8(k)) return false;
    p = end + 1;
    if (previous.data() != nullptr && !key_before(previous, k)) return false;
    previous = k;
    if (p >= n || in[p] != ':') return false;
    ++p;
    return true;
  };
  // An integer as the writer writes it: digits without a leading zero, a minus only before a
  // nonzero magnitude, within the 64-bit classes (an integer beyond them reads as a float).
  const auto integer = [&]() PW_JSON_INLINE {
    const bool negative = in[p] == '-';
    const size_t from = negative ? p + 1 : p;
    const size_t end = find_digits_end(in_, from);
    const size_t digits = end - from;
    if (digits == 0 || (in[from] == '0' && (negative || digits > 1))) return false;
    if (end < n && (in[end] == '.' || in[end] == 'e' || in[end] == 'E')) return false;
    if (!integer_fits(in_.substr(from, digits), negative)) return false;
    p = end;
    return true;
  };
  const auto literal = [&](std::string_view word) PW_JSON_INLINE {
    if (in_.compare(p, word.size(), word) != 0) return false;
    p += word.size();
    return true;
  };
  struct Open {
    char close;
    std::string_view key;  // the previous key of an object; no data before the first
  };
  std::array<Open, kNestingAllowance> open;
  int top = -1;
  for (;;) {
    // A value starts at p.
    if (p >= n) return 0;
    const char c = in[p];
    if (c == '{' || c == '[') {
      // Within the nesting allowance of the tree reader.
      if (depth + top + 2 >= depth_left_) return 0;
      Open& level = open[static_cast<size_t>(++top)];
      level = Open{c == '{' ? '}' : ']', {}};
      ++p;
      if (p < n && in[p] == level.close) {
        ++p;
        --top;
      } else {
        if (c == '{' && !key(level.key)) return 0;
        continue;
      }
    } else if (c == '"') {
      if (!text()) return 0;
    } else if (c == '-' || is_digit(c)) {
      if (!integer()) return 0;
    } else if (!(c == 't' ? literal("true") : c == 'f' ? literal("false") : c == 'n' && literal("null"))) {
      return 0;
    }
    // After a whole value: close what ends here, then the next member or element.
    for (;;) {
      if (top < 0) return p;
      if (p >= n) return 0;
      Open& level = open[static_cast<size_t>(top)];
      if (in[p] == level.close) {
        ++p;
        --top;
        continue;
      }
      if (in[p] != ',') return 0;
      ++p;
      if (level.close == '}' && !key(level.key)) return 0;
      break;
    }
  }
}

bool Reader::read_value(Value& out) {
  int c = peek_ws();
  if (c < 0) return fail_peek("EOF while parsing a value");
  if (c == '{' || c == '[') return read_container(c, out);
  switch (c) {
    case 'n':
      eat();
      out = Value();
      return parse_ident("ull");
    case 't':
      eat();
      out = Value(true);
      return parse_ident("rue");
    case 'f':
      eat();
      out = Value(false);
      return parse_ident("alse");
    case '"': {
      std::string s;
      if (!read_string_at_quote(s)) return false;
      out = Value(std::move(s));
      return true;
    }
    default: {
      if (c != '-' && !is_digit(c)) return fail_peek("expected value");
      Number n;
      if (!parse_number(n)) return false;
      if (n.kind == Number::Kind::Unsigned) out = Value(n.u);
      else if (n.kind == Number::Kind::Negative) out = Value(n.i);
      else out = Value(n.f);
      return true;
    }
  }
}

bool Reader::read_container(int c, Value& out) {
  if (trees_only_ || in_.size() > std::numeric_limits<uint32_t>::max()) return read_tree(c, out);
  const size_t start = pos_;
  if (const size_t end = written_form_end(pos_, 0); end > pos_ + 2) {
    if (source_) {
      out = Value(HeldText(source_, static_cast<uint32_t>(pos_), static_cast<uint32_t>(end - pos_), c == '{'));
    } else {
      own_start_ = own_used_;
      own_put(in_.data() + pos_, end - pos_);
      out = own_value(c == '{');
    }
    pos_ = end;
    return true;
  }
  own_start_ = own_used_;
  keys_.clear();
  const Written written = write_own(source_ != nullptr);
  if (written == Written::Done && own_used_ <= std::numeric_limits<uint32_t>::max()) {
    out = own_value(c == '{');
    return true;
  }
  own_used_ = own_start_;
  pos_ = start;
  if (written == Written::KeepSpans) return read_tree(c, out);
  // The fast path leaves errors to the tree reader, which places them exactly.
  trees_only_ = true;
  const bool ok = read_tree(c, out);
  trees_only_ = false;
  return ok;
}

bool Reader::read_held_level(size_t offset, Value& out) {
  pos_ = offset;
  const int c = peek();
  if (c != '{' && c != '[') return fail_peek("expected value");
  return read_tree(c, out);
}

bool Reader::read_tree(int c, Value& out) {
  if (c == '[') {
    if (!enter()) return false;
    eat();
    const size_t level = static_cast<size_t>(kNestingAllowance - depth_left_);
    if (array_scratch_.size() <= level) array_scratch_.resize(level + 1);
    array_scratch_[level].clear();
    bool first = true;
    bool ok = true;
    for (;;) {
      bool has = false;
      if (!next_element(first, has)) {
        ok = false;
        break;
      }
      if (!has) break;
      Value v;
      if (!read_value(v)) {
        ok = false;
        break;
      }
      array_scratch_[level].push_back(std::move(v));
    }
    ok = ok && end_array();
    leave();
    if (ok) {
      Array& gathered = array_scratch_[level];
      out = Value(Array(std::make_move_iterator(gathered.begin()), std::make_move_iterator(gathered.end())));
    }
    array_scratch_[level].clear();
    return ok;
  }
  if (!enter()) return false;
  eat();
  const size_t level = static_cast<size_t>(kNestingAllowance - depth_left_);
  if (member_scratch_.size() <= level) member_scratch_.resize(level + 1);
  member_scratch_[level].clear();
  bool first = true;
  bool ok = true;
  for (;;) {
    bool has = false;
    if (!next_key(first, has)) {
      ok = false;
      break;
    }
    if (!has) break;
    std::string_view key;
    Value v;
    if (!read_key(key)) {
      ok = false;
      break;
    }
    std::string owned(key);
    if (!colon() || !read_value(v)) {
      ok = false;
      break;
    }
    member_scratch_[level].emplace_back(std::move(owned), std::move(v));
  }
  ok = ok && end_object();
  leave();
  if (ok) {
    auto& gathered = member_scratch_[level];
    Object obj;
    obj.adopt(std::vector<Object::value_type>(std::make_move_iterator(gathered.begin()),
                                              std::make_move_iterator(gathered.end())));
    out = Value(std::move(obj));
  }
  member_scratch_[level].clear();
  return ok;
}

}  // namespace pw::json
