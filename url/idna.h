// Domain names to their ASCII form (UTS #46 processing as web browsers apply it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pw::url {

// The ASCII ("xn--") form of a UTF-8 domain, or none when the name is not valid. Hyphen placement and
// DNS lengths are not checked, the bidi and joiner rules are, and deviation characters (such as "ß")
// are kept rather than mapped.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace pw::url
