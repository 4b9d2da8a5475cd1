// Decoding of the document file's ciphertext hex, the largest part of the file: many megabytes of
// digits, decoded many at a time where the processor allows.
#pragma once

#include <cstddef>
#include <string_view>

namespace pw::documents {

// Decodes hex.size() / 2 bytes of digit pairs (either case) into out; a last odd digit is ignored.
// False when any digit is not a hex digit: out is then partly written and holds nothing useful.
bool decode_hex_digits(std::string_view hex, unsigned char* out);

}  // namespace pw::documents
