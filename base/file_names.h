// File names made from any text (an id, a title) that the file systems always accept.
#pragma once

#include <string>
#include <string_view>

namespace pw {

// text followed by ext when that fits the name limit (kMaxFileNameBytes); otherwise text cut at a
// UTF-8 character boundary, "-", 32 hex digits of a hash of the whole text, and ext, so two texts
// that differ only past the cut still get two names. A text that fits but has the shape of such a
// hashed text (as long, ending in "-" and 32 lower-case hex digits) is hashed too, so two texts
// never share a name. ext is short (a few bytes to a few dozen).
std::string fitted_file_name(std::string_view text, std::string_view ext);

}  // namespace pw
