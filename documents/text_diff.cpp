#include "documents/text_diff.h"

#include <algorithm>

namespace pw::documents {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Scalar values in s[0, end): every byte that does not continue a sequence starts one.
uint64_t count_scalars(std::string_view s, size_t end) {
  uint64_t n = 0;
  for (size_t i = 0; i < end; ++i) n += is_continuation(s[i]) ? 0 : 1;
  return n;
}

}  // namespace

// Works on bytes: in UTF-8 two scalar values are equal exactly when their bytes are, and scalar
// boundaries follow from the bytes themselves, so the byte prefix and suffix only need to be
// moved back to a boundary. No decoded copy of either text is made.
std::optional<TextChange> diff_text_with_cursors(std::string_view old_text, std::string_view new_text,
                                                 uint64_t cursor_before, uint64_t cursor_after) {
  if (old_text == new_text) return std::nullopt;

  const size_t n = old_text.size();
  const size_t m = new_text.size();
  size_t p = 0;
  while (p < n && p < m && old_text[p] == new_text[p]) ++p;
  // A difference inside a multi-byte scalar: the whole scalar differs.
  if (p < n || p < m) {
    while (p > 0 && ((p < n && is_continuation(old_text[p])) || (p < m && is_continuation(new_text[p])))) --p;
  }

  size_t s = 0;
  const size_t limit = std::min(n - p, m - p);
  if (p < n) {
    while (s < limit && old_text[n - 1 - s] == new_text[m - 1 - s]) ++s;
    // The equal tail must start on a scalar boundary; boundaries in an equal tail coincide.
    while (s > 0 && s < n - p && is_continuation(old_text[n - s])) --s;
  }

  TextChange change;
  change.pos = count_scalars(old_text, p);
  change.del = std::string(old_text.substr(p, n - s - p));
  change.ins = std::string(new_text.substr(p, m - s - p));
  change.cursor_before = cursor_before;
  change.cursor_after = cursor_after;
  return change;
}

std::optional<TextChange> diff_text(std::string_view old_text, std::string_view new_text) {
  return diff_text_with_cursors(old_text, new_text, 0, 0);
}

}  // namespace pw::documents
