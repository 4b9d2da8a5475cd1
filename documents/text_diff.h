// The difference of two versions of a text as one edit: where they first differ, what was
// removed there and what was inserted. Positions count Unicode scalar values.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "documents/activity.h"

namespace pw::documents {

// None when the texts are byte-equal. The common beginning is taken first, then the common end
// of what remains, so the two never overlap.
std::optional<TextChange> diff_text_with_cursors(std::string_view old_text, std::string_view new_text,
                                                 uint64_t cursor_before, uint64_t cursor_after);

// As above with both cursors 0: the form the save command records.
std::optional<TextChange> diff_text(std::string_view old_text, std::string_view new_text);

}  // namespace pw::documents
