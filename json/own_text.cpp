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
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/utf8.h"
#include "json/reader.h"
#include "json/string_scan.h"
#include "json/writer.h"

// The pass's steps are lambdas over its cursors: inlined, the cursors stay in registers.
#define PW_INLINE __attribute__((always_inline))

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

// One object or array from its opening byte at pos_, in one loop with a stack of the open levels
// (a long history is millions of small values; the cursors stay in registers). spans_may_pay: the
// value is read holding the input, and its first nested object or array, when already in written
// form, is better left where it lies (with its siblings) than copied: the tree reader reads it so.
Reader::Written Reader::write_own(bool spans_may_pay) {
  const char* const in = in_.data();
  const size_t n = in_.size();
  size_t p = pos_;
  // The own text's cursors, reloaded whenever it is regrown (offsets from start survive that).
  char* base = own_data_;
  size_t o = own_used_;
  size_t capacity = own_capacity_;
  size_t start = own_start_;
  const auto sync = [&]() PW_INLINE { own_used_ = o; };
  const auto reload = [&]() PW_INLINE {
    base = own_data_;
    o = own_used_;
    capacity = own_capacity_;
    start = own_start_;
  };
  const auto room = [&](size_t k) PW_INLINE {
    if (capacity - o < k + kOwnSlack) {
      sync();
      grow_own(k + kOwnSlack);
      reload();
    }
  };
  const auto put = [&](char c) PW_INLINE {
    room(1);
    base[o++] = c;
  };
  const auto put_bytes = [&](std::string_view bytes) PW_INLINE {
    room(bytes.size());
    std::memcpy(base + o, bytes.data(), bytes.size());
    o += bytes.size();
  };
  // A piece of the input written as it is (a text without escapes, an integer, a literal): short
  // ones, most of them, as one fixed-size move where the input has the bytes to read past it.
  const auto put_input = [&](size_t from, size_t size) PW_INLINE {
    room(size);
    if (size <= kOwnSlack && from + kOwnSlack <= n) std::memcpy(base + o, in + from, kOwnSlack);
    else std::memcpy(base + o, in + from, size);
    o += size;
  };
  const auto skip_ws = [&]() PW_INLINE {
    if (p < n && static_cast<unsigned char>(in[p]) > ' ') return;  // mostly none
    while (p < n && (in[p] == ' ' || in[p] == '\n' || in[p] == '\t' || in[p] == '\r')) ++p;
  };
  // A text at p, its quote; for a key also where its bytes are.
  const auto text = [&](OwnMember* key) PW_INLINE {
    const size_t q = find_string_stop(in_, p + 1);
    if (q < n && in[q] == '"') {
      if (check_texts_ && !is_valid_utf8(in_.substr(p + 1, q - p - 1))) return false;
      if (key) *key = OwnMember{p + 1, q - p - 1, false, key->start, 0};
      // Without escapes it holds nothing the writer escapes: its input bytes are its written form.
      put_input(p, q + 1 - p);
      p = q + 1;
      return true;
    }
    // With escapes: decoded as the tree reader decodes it, written as the writer writes it.
    pos_ = p;
    scratch_.clear();
    if (!scan_string(&scratch_)) {
      error_.reset();  // the tree reader reports it
      return false;
    }
    p = pos_;
    if (key) {
      *key = OwnMember{keys_.size(), scratch_.size(), true, key->start, 0};
      keys_ += scratch_;
    }
    moved_.clear();
    append_escaped(moved_, scratch_);
    put_bytes(moved_);
    return true;
  };
  // A number, classified as the tree reader classifies it: an integer in range is written as its
  // digits, which are its written form too; anything else as the float it reads as.
  const auto number = [&]() PW_INLINE {
    const size_t from = p;
    const bool negative = in[p] == '-';
    if (negative) ++p;
    if (p >= n) return false;
    bool integer;
    if (in[p] == '0') {
      ++p;
      if (p < n && is_digit(in[p])) return false;
      integer = !negative;  // -0 reads as a float
    } else if (is_digit(in[p])) {
      const size_t end = find_digits_end(in_, p);
      integer = integer_fits(in_.substr(p, end - p), negative);
      p = end;
    } else {
      return false;
    }
    if (p < n && in[p] == '.') {
      ++p;
      if (p >= n || !is_digit(in[p])) return false;
      p = find_digits_end(in_, p);
      integer = false;
    }
    if (p < n && (in[p] == 'e' || in[p] == 'E')) {
      ++p;
      if (p < n && (in[p] == '+' || in[p] == '-')) ++p;
      if (p >= n || !is_digit(in[p])) return false;
      p = find_digits_end(in_, p);
      integer = false;
    }
    if (integer) {
      put_input(from, p - from);
      return true;
    }
    const double v = float_of(in_.substr(from, p - from));
    if (std::isinf(v)) return false;
    put_bytes(format_float(v));
    return true;
  };
  const auto literal = [&](std::string_view word) PW_INLINE {
    if (in_.compare(p, word.size(), word) != 0) return false;
    put_input(p, word.size());
    p += word.size();
    return true;
  };

  struct Open {
    bool object;
    bool ascending;  // its keys so far
    size_t first;    // its first member or element, from start
    size_t members;  // where its members begin in own_members_
  };
  std::array<Open, kNestingAllowance> open;
  int top = -1;
  int allowance = depth_left_;
  bool nested_seen = !spans_may_pay;
  std::vector<OwnMember>& members = own_members_;
  members.clear();
  // The key at p of a member of the innermost object, and its colon.
  const auto key = [&]() PW_INLINE {
    if (p >= n || in[p] != '"') return false;
    Open& level = open[static_cast<size_t>(top)];
    OwnMember& m = members.emplace_back();
    m.start = o - start;
    if (!text(&m)) return false;
    put(':');
    if (level.ascending && members.size() > level.members + 1 &&
        !key_before(member_key(members[members.size() - 2]), member_key(m)))
      level.ascending = false;
    skip_ws();
    if (p >= n || in[p] != ':') return false;
    ++p;
    skip_ws();
    return true;
  };

  for (;;) {
    // A value starts at p.
    if (p >= n) return Written::Refused;
    const char c = in[p];
    if (c == '{' || c == '[') {
      if (top == 0 && !nested_seen) {
        nested_seen = true;
        // Checked as the tree reader checks it, one level down.
        if (written_form_end(p, 1) > p + 2) return Written::KeepSpans;
      }
      if (--allowance == 0) return Written::Refused;  // the nesting allowance is spent
      const bool object = c == '{';
      put(c);
      ++p;
      skip_ws();
      if (p < n && in[p] == (object ? '}' : ']')) {
        put(in[p++]);
        ++allowance;
      } else {
        open[static_cast<size_t>(++top)] = Open{object, true, o - start, members.size()};
        if (object && !key()) return Written::Refused;
        continue;
      }
    } else if (c == '"') {
      if (!text(nullptr)) return Written::Refused;
    } else if (c == 't') {
      if (!literal("true")) return Written::Refused;
    } else if (c == 'f') {
      if (!literal("false")) return Written::Refused;
    } else if (c == 'n') {
      if (!literal("null")) return Written::Refused;
    } else if (c == '-' || is_digit(c)) {
      if (!number()) return Written::Refused;
    } else {
      return Written::Refused;
    }
    // After a whole value: close what ends here, then the next member or element.
    for (;;) {
      if (top < 0) {
        pos_ = p;
        sync();
        return Written::Done;
      }
      Open& level = open[static_cast<size_t>(top)];
      if (level.object) members.back().end = o - start;
      skip_ws();
      if (p >= n) return Written::Refused;
      const char close = level.object ? '}' : ']';
      if (in[p] == close) {
        ++p;
        if (!level.ascending) {
          sync();
          order_members(level.members, level.first);
          reload();
        }
        members.resize(level.members);
        put(close);
        --top;
        ++allowance;
        continue;
      }
      if (in[p] != ',') return Written::Refused;
      ++p;
      put(',');
      skip_ws();
      if (level.object) {
        if (!key()) return Written::Refused;
      } else if (p < n && in[p] == ']') {
        return Written::Refused;  // trailing comma
      }
      break;
    }
  }
}

// Puts the members of an object from own_members_[begin] on in ascending key order, the later of a
// repeated key only: their written texts (from first, after the brace) are moved, as whole
// pieces, once. Never longer than before, so it needs no room.
void Reader::order_members(size_t begin, size_t first) {
  const size_t count = own_members_.size() - begin;
  const OwnMember* members = own_members_.data() + begin;
  member_keys_.resize(count);
  order_.resize(count);
  std::string_view* keys = member_keys_.data();
  uint32_t* order = order_.data();
  for (uint32_t i = 0; i < count; ++i) {
    keys[i] = member_key(members[i]);
    order[i] = i;
  }
  if (count <= 16) {
    // Few members (an edit-history entry has five): insertion, stable as the sort below.
    for (size_t i = 1; i < count; ++i) {
      const uint32_t m = order[i];
      size_t j = i;
      for (; j > 0 && key_before(keys[m], keys[order[j - 1]]); --j) order[j] = order[j - 1];
      order[j] = m;
    }
  } else {
    std::stable_sort(order, order + count, [&](uint32_t a, uint32_t b) { return key_before(keys[a], keys[b]); });
  }
  // Of a repeated key the last in input order stays, which the stable order puts last.
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i + 1 < count && keys[order[i]] == keys[order[i + 1]]) continue;
    order[kept++] = order[i];
  }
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

}  // namespace pw::json
