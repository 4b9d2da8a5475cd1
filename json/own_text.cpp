// The reader's fast path for generic objects and arrays that are not in compact written form in the
// input: one pass that writes their compact form (keys in ascending byte order, the later of a
// repeated key, texts and numbers as the writer writes them) into the read's own text, which then
// holds them as HeldText does the input. No value is built per member or element.
//
// The pass checks everything the tree reader checks but reports nothing: on any fault it gives up
// and the tree reader reads the value again, so every error keeps its text and place.
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/utf8.h"
#include "json/reader.h"
#include "json/string_scan.h"
#include "json/writer.h"

namespace pw::json {

namespace {

// Large own texts are mapped in huge pages where the system has them: a value of many megabytes is
// written into fresh memory, and on a virtual machine each 4 KiB page of it faults in at a cost of
// microseconds, more than writing it takes. Pages never written cost address space only.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kMappedOwnText = 2 * kHugePage;

struct Bytes {
  char* data = nullptr;
  size_t size = 0;
  bool mapped = false;
};

Bytes allocate_own(size_t capacity) {
#if defined(__linux__)
  if (capacity >= kMappedOwnText) {
    const size_t size = (capacity + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base != MAP_FAILED) {
      // From a huge-page boundary: the kernel only uses huge pages for whole aligned ranges.
      auto* aligned = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(base) + kHugePage - 1) & ~(kHugePage - 1));
      ::madvise(aligned, capacity, MADV_HUGEPAGE);  // a hint: without it the pages are only smaller
      return Bytes{static_cast<char*>(base), size, true};
    }
  }
#endif
  return Bytes{new char[capacity], capacity, false};
}

char* usable_start(const Bytes& bytes) {
  if (!bytes.mapped) return bytes.data;
  return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(bytes.data) + kHugePage - 1) & ~(kHugePage - 1));
}

}  // namespace

struct Reader::OwnText {
  explicit OwnText(size_t capacity) : bytes(allocate_own(capacity)), start(usable_start(bytes)), view(start, capacity) {}
  OwnText(const OwnText&) = delete;
  OwnText& operator=(const OwnText&) = delete;
  ~OwnText() {
#if defined(__linux__)
    if (bytes.mapped) {
      ::munmap(bytes.data, bytes.size);
      return;
    }
#endif
    delete[] bytes.data;
  }

  Bytes bytes;
  char* start;
  std::string_view view;  // the whole capacity; held values are spans of its written start
};

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Most values are read once, from an input that is mostly their text: room for the rest of the
// input up front means the own text is not regrown and copied while a large value is written.
// Room reserved but never written costs address space only.
constexpr size_t kMinOwnText = 256;
constexpr size_t kMaxFirstOwnText = size_t{256} << 20;


// The first eight bytes of a key as a number that orders as they do, zeros after a shorter key:
// keys whose prefixes differ are in the order of their prefixes, and only equal prefixes need the
// keys compared. readable_end: up to where bytes may be read past the key.
uint64_t key_prefix(const char* key, size_t size, const char* readable_end) {
  uint64_t w = 0;
  if (readable_end != nullptr && readable_end - key >= 8) {
    std::memcpy(&w, key, 8);
    if (size < 8) {
      if constexpr (std::endian::native == std::endian::little) w &= (uint64_t{1} << (8 * size)) - 1;
      else w &= ~((~uint64_t{0}) >> (8 * size));
    }
  } else {
    std::memcpy(&w, key, std::min<size_t>(size, 8));
  }
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w;
}

// The number's value as a float, rounded as the tree reader rounds it.
double float_of(std::string_view token) {
  double v = 0;
  const auto res = std::from_chars(token.data(), token.data() + token.size(), v);
  if (res.ec == std::errc() && res.ptr == token.data() + token.size()) return v;
  const std::string text(token);  // out of range either way: as strtod answers it
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace

void Reader::grow_own(size_t n) {
  const size_t partial = own_used_ - own_start_;
  const size_t rest = std::min(in_.size() - std::min(pos_, in_.size()), kMaxFirstOwnText);
  const size_t capacity = std::max({partial + n + rest, 2 * (partial + n), kMinOwnText});
  auto text = std::make_shared<OwnText>(capacity);
  if (partial > 0) std::memcpy(text->start, own_data_ + own_start_, partial);
  own_data_ = text->start;
  own_capacity_ = capacity;
  own_used_ = partial;
  own_start_ = 0;
  own_ = std::move(text);
}

Value Reader::own_value(bool object) {
  const size_t size = own_used_ - own_start_;
  if (size <= 2) {  // "[]" or "{}": nothing to hold
    own_used_ = own_start_;
    return object ? Value(Object{}) : Value(Array{});
  }
  return Value(HeldText(SharedText(own_, &own_->view), static_cast<uint32_t>(own_start_), static_cast<uint32_t>(size),
                        object));
}

std::string_view Reader::member_key(const OwnMember& m) const {
  if (m.key_decoded) return std::string_view(keys_.data() + m.key_at, m.key_size);
  return std::string_view(in_.data() + m.key_at, m.key_size);
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Past the JSON white space at p.
size_t skip_blanks(const char* in, size_t n, size_t p) {
  while (p < n && is_blank(in[p])) ++p;
  return p;
}

// Copies a short piece as one fixed-size move where kOwnSlack bytes may be read (readable) and
// written: most texts, keys and numbers of a value are short.
template <size_t kSlack>
void copy_piece(char* out, const char* from, size_t size, size_t readable) {
  if (size <= kSlack && readable >= kSlack) std::memcpy(out, from, kSlack);
  else std::memcpy(out, from, size);
}

// The end of the number at p (a minus or a digit), 0 when it is malformed, and whether it is an
// integer within the 64-bit classes, whose digits are then its written form.
struct NumberEnd {
  size_t end;
  bool integer;
};

NumberEnd number_end(std::string_view in, size_t p) {
  const size_t n = in.size();
  const bool negative = in[p] == '-';
  if (negative) ++p;
  if (p >= n) return {0, false};
  bool integer;
  if (in[p] == '0') {
    ++p;
    if (p < n && is_digit(in[p])) return {0, false};
    integer = !negative;  // -0 reads as a float
  } else if (is_digit(in[p])) {
    const size_t end = find_digits_end(in, p);
    integer = integer_fits(in.substr(p, end - p), negative);
    p = end;
  } else {
    return {0, false};
  }
  if (p < n && in[p] == '.') {
    ++p;
    if (p >= n || !is_digit(in[p])) return {0, false};
    p = find_digits_end(in, p);
    integer = false;
  }
  if (p < n && (in[p] == 'e' || in[p] == 'E')) {
    ++p;
    if (p < n && (in[p] == '+' || in[p] == '-')) ++p;
    if (p >= n || !is_digit(in[p])) return {0, false};
    p = find_digits_end(in, p);
    integer = false;
  }
  return {p, integer};
}

}  // namespace

// One object or array from its opening byte at pos_, in one loop with a stack of the open levels:
// a long history is millions of small values. The cursors are locals, so they stay in registers;
// the rare steps (escapes, floats) are calls that take them over through pos_ and own_used_.
// spans_may_pay: the value is read holding the input, and its first nested object or array, when
// already in written form, is better left where it lies (with its siblings) than copied: the tree
// reader then reads it so.
Reader::Written Reader::write_own(bool spans_may_pay) {
  const char* const in = in_.data();
  const size_t n = in_.size();
  // What is written is never longer than what it is read from, floats apart: with room for the
  // rest of the input at the start, only a float needs to make room (see write_float).
  own_room(n - pos_);
  size_t p = pos_;
  char* out = own_data_ + own_used_;
  char* value = own_data_ + own_start_;  // offsets from here survive a regrowth
  const auto hand_over = [&] {
    pos_ = p;
    own_used_ = static_cast<size_t>(out - own_data_);
  };
  const auto take_back = [&] {
    p = pos_;
    out = own_data_ + own_used_;
    value = own_data_ + own_start_;
  };
  struct Open {
    char close;
    bool ascending;  // its keys so far
    size_t first;    // its first member or element, from value
    size_t members;  // where its members begin in own_members_
  };
  std::array<Open, kNestingAllowance> open;
  int top = -1;
  int allowance = depth_left_;
  bool nested_seen = !spans_may_pay;
  std::vector<OwnMember>& members = own_members_;
  members.clear();
  bool key_next = false;  // a member's key stands at p
  for (;;) {
    if (key_next) {
      key_next = false;
      if (p >= n || in[p] != '"') return Written::Refused;
      OwnMember& m = members.emplace_back();
      m.start = static_cast<size_t>(out - value);
      const size_t q = find_string_stop(in_, p + 1);
      if (q < n && in[q] == '"' && !check_texts_) {
        m.key_at = p + 1;
        m.key_size = q - p - 1;
        m.key_prefix = key_prefix(in + p + 1, m.key_size, in + n);
        copy_piece<kOwnSlack>(out, in + p, q + 1 - p, n - p);
        out += q + 1 - p;
        p = q + 1;
      } else {
        hand_over();
        if (!write_slow_text(&m)) return Written::Refused;
        take_back();
      }
      *out++ = ':';
      const Open& level = open[static_cast<size_t>(top)];
      if (level.ascending && members.size() > level.members + 1 && !member_before(members[members.size() - 2], m))
        open[static_cast<size_t>(top)].ascending = false;
      if (p < n && in[p] != ':') p = skip_blanks(in, n, p);
      if (p >= n || in[p] != ':') return Written::Refused;
      p = skip_blanks(in, n, p + 1);
    }
    // A value starts at p.
    if (p >= n) return Written::Refused;
    const char c = in[p];
    if (c == '"') {
      const size_t end = check_texts_ ? 0 : written_text_end(in_, p);
      if (end != 0) {
        copy_piece<kOwnSlack>(out, in + p, end - p, n - p);
        out += end - p;
        p = end;
      } else {
        hand_over();
        if (!write_slow_text(nullptr)) return Written::Refused;
        take_back();
      }
    } else if (c == '-' || is_digit(c)) {
      const NumberEnd number = number_end(in_, p);
      if (number.end == 0) return Written::Refused;
      if (number.integer) {
        copy_piece<kOwnSlack>(out, in + p, number.end - p, n - p);
        out += number.end - p;
        p = number.end;
      } else {
        hand_over();
        if (!write_float(number.end)) return Written::Refused;
        take_back();
      }
    } else if (c == '{' || c == '[') {
      if (top == 0 && !nested_seen) {
        nested_seen = true;
        // Checked as the tree reader checks it, one level down.
        if (written_form_end(p, 1) > p + 2) return Written::KeepSpans;
      }
      if (--allowance == 0) return Written::Refused;  // the nesting allowance is spent
      const char close = c == '{' ? '}' : ']';
      *out++ = c;
      p = skip_blanks(in, n, p + 1);
      if (p < n && in[p] == close) {
        *out++ = close;
        ++p;
        ++allowance;
      } else {
        open[static_cast<size_t>(++top)] = Open{close, true, static_cast<size_t>(out - value), members.size()};
        key_next = c == '{';
        continue;
      }
    } else {
      const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : c == 'n' ? "null" : "";
      if (word.empty() || in_.compare(p, word.size(), word) != 0) return Written::Refused;
      copy_piece<kOwnSlack>(out, in + p, word.size(), n - p);
      out += word.size();
      p += word.size();
    }
    // After a whole value: close what ends here, then the next member or element.
    for (;;) {
      if (top < 0) {
        hand_over();
        return Written::Done;
      }
      Open& level = open[static_cast<size_t>(top)];
      if (level.close == '}') members.back().end = static_cast<size_t>(out - value);
      if (p < n && is_blank(in[p])) p = skip_blanks(in, n, p);
      if (p >= n) return Written::Refused;
      if (in[p] == level.close) {
        ++p;
        if (!level.ascending) {
          hand_over();
          order_members(level.members, level.first);
          take_back();
        }
        if (level.close == '}') members.resize(level.members);
        *out++ = level.close;
        --top;
        ++allowance;
        continue;
      }
      if (in[p] != ',') return Written::Refused;
      *out++ = ',';
      p = skip_blanks(in, n, p + 1);
      if (level.close == '}') key_next = true;
      else if (p < n && in[p] == ']') return Written::Refused;  // trailing comma
      break;
    }
  }
}

// A text at pos_ that has escapes, or must be checked as UTF-8 (or is faulty): decoded as the tree
// reader decodes it, written as the writer writes it; for a key also where its decoded bytes are.
bool Reader::write_slow_text(OwnMember* key) {
  const size_t q = find_string_stop(in_, pos_ + 1);
  if (q < in_.size() && in_[q] == '"') {
    const std::string_view bytes = in_.substr(pos_ + 1, q - pos_ - 1);
    if (check_texts_ && !is_valid_utf8(bytes)) return false;
    if (key) {
      key->key_at = pos_ + 1;
      key->key_size = bytes.size();
      key->key_prefix = key_prefix(bytes.data(), bytes.size(), in_.data() + in_.size());
      key->key_decoded = false;
    }
    own_put(in_.data() + pos_, q + 1 - pos_);
    pos_ = q + 1;
    return true;
  }
  scratch_.clear();
  if (!scan_string(&scratch_)) {
    error_.reset();  // the tree reader reports it
    return false;
  }
  if (key) {
    key->key_at = keys_.size();
    key->key_size = scratch_.size();
    key->key_prefix = key_prefix(scratch_.data(), scratch_.size(), nullptr);
    key->key_decoded = true;
    keys_ += scratch_;
  }
  // Escaped as the writer escapes, which is never longer than the input's escapes.
  moved_.clear();
  append_escaped(moved_, scratch_);
  own_put(moved_.data(), moved_.size());
  return true;
}

// The float that the number from pos_ to end reads as, written as the writer writes it; false
// when it is out of range. It may be longer than the number: room is made for the rest of the
// input besides.
bool Reader::write_float(size_t end) {
  const double v = float_of(in_.substr(pos_, end - pos_));
  if (std::isinf(v)) return false;
  const std::string written = format_float(v);
  own_room(written.size() + (in_.size() - end));
  own_put(written.data(), written.size());
  pos_ = end;
  return true;
}

// Puts the members of an object from own_members_[begin] on in ascending key order, the later of a
// repeated key only: their written texts (from first, after the brace) are moved, as whole
// pieces, once. Never longer than before, so it needs no room.
void Reader::order_members(size_t begin, size_t first) {
  const size_t count = own_members_.size() - begin;
  const OwnMember* members = own_members_.data() + begin;
  if (!same_keys_as_last(members, count)) order_keys(members, count);
  const uint32_t* order = last_order_.data();
  const size_t kept = last_kept_;
  const size_t from = own_start_ + first;
  const size_t size = own_used_ - from;
  // The texts as they stand, with room to read past the last (short ones move as one piece).
  moved_.resize(size + kOwnSlack);
  std::memcpy(moved_.data(), own_data_ + from, size);
  char* out = own_data_ + from;
  for (size_t i = 0; i < kept; ++i) {
    const OwnMember& m = members[order[i]];
    const size_t length = m.end - m.start;
    if (i > 0) *out++ = ',';
    const char* text = moved_.data() + (m.start - first);
    // The own text has kOwnSlack bytes of room past its end, and what is written over is rewritten.
    if (length <= kOwnSlack) std::memcpy(out, text, kOwnSlack);
    else std::memcpy(out, text, length);
    out += length;
  }
  own_used_ = static_cast<size_t>(out - own_data_);
}

// Objects of one input mostly have their keys in one order (the entries of an edit history do): the
// order found for the last object serves the next one with the same keys in the same order.
bool Reader::same_keys_as_last(const OwnMember* members, size_t count) const {
  if (count != last_keys_.size()) return false;
  for (size_t i = 0; i < count; ++i) {
    const OwnMember& m = members[i];
    const OwnMember& last = last_keys_[i];
    if (m.key_prefix != last.key_prefix || m.key_size != last.key_size || m.key_decoded || last.key_decoded) return false;
    if (m.key_size > 8 && std::memcmp(in_.data() + m.key_at + 8, in_.data() + last.key_at + 8, m.key_size - 8) != 0)
      return false;
  }
  return true;
}

// Finds the order of the members' keys, the later of a repeated key only, as the last order.
void Reader::order_keys(const OwnMember* members, size_t count) {
  last_keys_.assign(members, members + count);
  last_order_.resize(count);
  uint32_t* order = last_order_.data();
  for (uint32_t i = 0; i < count; ++i) order[i] = i;
  const auto before = [&](uint32_t a, uint32_t b) { return member_before(members[a], members[b]); };
  if (count <= 16) {
    // Few members (an edit-history entry has five): insertion, stable as the sort below.
    for (size_t i = 1; i < count; ++i) {
      const uint32_t m = order[i];
      size_t j = i;
      for (; j > 0 && before(m, order[j - 1]); --j) order[j] = order[j - 1];
      order[j] = m;
    }
  } else {
    std::stable_sort(order, order + count, before);
  }
  // Of a repeated key the last in input order stays, which the stable order puts last.
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i + 1 < count && !before(order[i], order[i + 1])) continue;
    order[kept++] = order[i];
  }
  last_kept_ = kept;
}

bool Reader::member_before(const OwnMember& a, const OwnMember& b) const {
  if (a.key_prefix != b.key_prefix) return a.key_prefix < b.key_prefix;
  return member_key(a) < member_key(b);
}

}  // namespace pw::json
