// Decompression of the embedded assets (each one raw brotli stream).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace pw::shell {

Result<std::string> brotli_decompress(std::string_view compressed);

}  // namespace pw::shell
