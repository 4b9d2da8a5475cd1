/*
 * Turns values into JSON text, either compact or indented by two spaces per level. A Writer
 * appends to one output string and keeps a stack in has_item_ with one flag per open level, so
 * each begin_object or begin_array needs its matching end call, with key or element called before
 * every member or element. value() walks a Value's tree. A value that holds its compact text is
 * instead copied, laid out again by lay_out_held, or, after refer_to_held_text, recorded as a
 * Reference that pieces() later interleaves with stretches of the output. format_float,
 * append_escaped and printable_json are free helpers for scalars and log lines.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/hex.h"
#include "base/quoted_literal.h"
#include "base/utf8.h"
#include "json/string_scan.h"

namespace pw::json {

std::string format_float(double v) {
  // Shortest round-trip digits in scientific form, then laid out: plain when the decimal
  // exponent lies in -5..15, else "d.ddde±x".
  char buf[64];
  // to_chars in scientific form with no precision gives the shortest digits that read back to the
  // same double, for example "1.5e+00" or "1e+15"; 64 bytes is well above the longest such form.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  std::string out;
  // The sign is set aside so that digits hold only the significand, and -0.0 keeps its minus.
  if (!sci.empty() && sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e_pos = sci.find('e');
  std::string digits;
  // The point is dropped, so "1.8446744073709552e+19" gives digits "18446744073709552" with n =
  // 17.
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  // atoi accepts the "+" and the leading zero that to_chars writes: "e+19" gives 19 and "e-05"
  // gives -5.
  int exp = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  const int n = static_cast<int>(digits.size());
  const int kk = exp + 1;  // position of the decimal point relative to the first digit
  // Every digit lies before the point, so the number is padded with zeros and ends in ".0" to read
  // back as a float. For 1e15: digits "1", exp 15, kk 16, so the result is "1", fifteen zeros,
  // then ".0". For -0.0: digits "0", kk 1, giving "-0.0".
  if (exp >= n - 1 && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(kk - n), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, kk);
    out += '.';
    out += digits.substr(kk);
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exp);
  }
  return out;
}

// Unescaped stretches are copied in bulk between the positions where find_string_stop stops. start
// marks the first byte not yet copied, and each stop flushes the stretch before it and replaces
// the stop byte with its escape.
void append_escaped(std::string& out, std::string_view s) {
  out += '"';
  size_t start = 0;
  for (size_t i = find_string_stop(s, 0); i < s.size(); i = find_string_stop(s, i + 1)) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    out.append(s.data() + start, i - start);
    start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex_digit(c >> 4);
        out += hex_digit(c);
    }
  }
  // Flushes the tail after the last stop. When s has no stops, this copies all of it.
  out.append(s.data() + start, s.size() - start);
  out += '"';
}

void Writer::u64(uint64_t v) {
  // 24 bytes hold the 20 digits of the largest uint64_t.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::i64(int64_t v) {
  // 24 bytes also hold the sign and 19 digits of the smallest int64_t.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::f64(double v) {
  // JSON has no form for NaN or infinities, so they are written as null and read back as null, not
  // as the number.
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  out_ += format_float(v);
}

void Writer::string(std::string_view s) { append_escaped(out_, s); }

// Indents by the number of levels open right now, two spaces each.
void Writer::newline_indent() { line_at(has_item_.size()); }

void Writer::line_at(size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void Writer::begin_object() {
  out_ += '{';
  has_item_.push_back(false);
}

void Writer::key(std::string_view k) {
  // A comma goes only before the second and later members, because the flag is false until the
  // first key sets it.
  if (has_item_.back()) out_ += ',';
  has_item_.back() = true;
  if (pretty_) newline_indent();
  append_escaped(out_, k);
  out_ += pretty_ ? ": " : ":";
}

void Writer::end_object() {
  // An object that got no member closes on the same line, so the indented layout writes "{}" like
  // the compact one.
  bool had = has_item_.back();
  has_item_.pop_back();
  if (pretty_ && had) newline_indent();
  out_ += '}';
}

void Writer::begin_array() {
  out_ += '[';
  has_item_.push_back(false);
}

void Writer::element() {
  if (has_item_.back()) out_ += ',';
  has_item_.back() = true;
  if (pretty_) newline_indent();
}

void Writer::end_array() {
  bool had = has_item_.back();
  has_item_.pop_back();
  if (pretty_ && had) newline_indent();
  out_ += ']';
}

// A held text is always in compact form, so the indented layout lays it out again instead of
// referring to it. This is why referral applies to the compact layout only.
void Writer::value(const Value& v) {
  // Held text is exactly the compact form: copy it (or lay it out) rather than walk its tree.
  if (auto held = v.held_text()) {
    if (pretty_) lay_out_held(*held);
    else if (refer_held_) refer(*held, *v.held_source());
    else out_ += *held;
    return;
  }
  switch (v.kind()) {
    case Value::Kind::Null: null(); break;
    case Value::Kind::Bool: boolean(v.as_bool()); break;
    case Value::Kind::Unsigned: u64(v.as_unsigned()); break;
    case Value::Kind::Negative: i64(v.as_negative()); break;
    case Value::Kind::Float: f64(v.as_float()); break;
    case Value::Kind::String: string(v.as_string()); break;
    case Value::Kind::Array:
      begin_array();
      for (const Value& e : v.as_array()) {
        element();
        value(e);
      }
      end_array();
      break;
    case Value::Kind::Object:
      begin_object();
      for (const auto& [k, e] : v.as_object()) {
        key(k);
        value(e);
      }
      end_object();
      break;
  }
}

// The indented layout of a compact written form, as value() writes the same value: a line per
// member or element, "[]" and "{}" kept, ": " after keys. Texts are copied as they are (they are in
// written form already and hold no line feed), so only the bytes between them are looked at.
void Writer::lay_out_held(std::string_view text) {
  // Depth starts at the levels already open in this writer, so a held text nested inside other
  // output is indented from where it stands.
  size_t depth = has_item_.size();
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const char c = text[i];
    switch (c) {
      case '"': {
        // Skips each escape pair (the backslash and the byte after it) and looks again, until the
        // stop is the closing quote. This relies on the text being well-formed compact JSON, which
        // always has that quote.
        size_t j = find_string_stop(text, i + 1);
        while (text[j] == '\\') j = find_string_stop(text, j + 2);
        out_.append(text.data() + i, j + 1 - i);
        i = j + 1;
        break;
      }
      case '{':
      case '[':
        out_ += c;
        ++i;
        // An empty container is kept as "{}" or "[]" on one line, matching end_object and
        // end_array when nothing was written inside.
        if (text[i] == (c == '{' ? '}' : ']')) {
          out_ += text[i++];
        } else {
          line_at(++depth);
        }
        break;
      case '}':
      case ']':
        // The closing bracket goes on a line at the outer depth, so depth is lowered before the
        // line is started.
        line_at(--depth);
        out_ += c;
        ++i;
        break;
      case ',':
        out_ += ',';
        line_at(depth);
        ++i;
        break;
      case ':':
        out_ += ": ";
        ++i;
        break;
      default: {
        // A number or literal runs up to the next comma or closing bracket; compact text has no
        // white space to end it sooner.
        size_t j = i + 1;
        while (j < n && text[j] != ',' && text[j] != '}' && text[j] != ']') ++j;
        out_.append(text.data() + i, j - i);
        i = j;
      }
    }
  }
}

// Example with the held array [{"a":1},{"b":[2]}, {"c":"d"}]. {"a":1} is recorded. element() then
// writes ",", and {"b":[2]} starts right after that same comma in the source, so the comma is
// taken back out of out_ and the reference grows to {"a":1},{"b":[2]}. Before {"c":"d"}, the
// source has ", " but out_ has ",", so a new reference starts.
void Writer::refer(std::string_view text, std::string_view source) {
  if (!references_.empty() && references_.back().source.data() == source.data()) {
    // The previous reference grows over what was written since, when the same bytes follow it
    // in its text and this text comes right after them (the commas of an array of held entries).
    Reference& last = references_.back();
    // since counts the bytes written after the point where the last reference stands, usually one
    // separator.
    const size_t since = out_.size() - last.at;
    const size_t last_end = static_cast<size_t>(last.text.data() - source.data()) + last.text.size();
    if (last_end + since == static_cast<size_t>(text.data() - source.data()) &&
        source.substr(last_end, since) == std::string_view(out_).substr(last.at)) {
      // The grown reference now carries those bytes itself, so they are removed from out_ to keep
      // them from being written twice.
      out_.resize(last.at);
      last.text = std::string_view(last.text.data(), last.text.size() + since + text.size());
      return;
    }
  }
  references_.push_back(Reference{out_.size(), text, source});
}

// A reference takes up no bytes of out_, so from moves only to r.at. Two references at the same
// point therefore leave no empty stretch between them. The reservation allows one stretch before
// each reference plus the tail.
std::vector<std::string_view> Writer::pieces() const {
  std::vector<std::string_view> out;
  out.reserve(2 * references_.size() + 1);
  const std::string_view written = out_;
  size_t from = 0;
  for (const Reference& r : references_) {
    if (r.at > from) out.push_back(written.substr(from, r.at - from));
    if (!r.text.empty()) out.push_back(r.text);
    from = r.at;
  }
  if (written.size() > from) out.push_back(written.substr(from));
  return out;
}

std::string to_compact(const Value& v) {
  Writer w(Layout::Compact);
  w.value(v);
  return w.take();
}

std::string to_indented(const Value& v) {
  Writer w(Layout::Indented);
  w.value(v);
  return w.take();
}

namespace {

void append_unit_escape(std::string& out, unsigned unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex_digit(unit >> shift);
}

}  // namespace

std::string printable_json(std::string_view compact) {
  std::string out;
  out.reserve(compact.size());
  size_t i = 0;
  while (i < compact.size()) {
    const auto ch = decode_utf8_at(compact, i);
    if (ch && is_printable(ch->code_point)) {
      out.append(compact.substr(i, ch->length));
      i += ch->length;
      continue;
    }
    // Outside its texts a compact JSON text holds only printable ASCII, so this is inside one.
    const char32_t c = ch ? ch->code_point : U'\ufffd';
    if (c > 0xFFFF) {
      const auto v = static_cast<unsigned>(c - 0x10000);
      append_unit_escape(out, 0xD800 + (v >> 10));
      append_unit_escape(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_unit_escape(out, static_cast<unsigned>(c));
    }
    i += ch ? ch->length : 1;
  }
  return out;
}

}  // namespace pw::json
