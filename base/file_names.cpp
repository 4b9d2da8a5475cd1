#include "base/file_names.h"

#include <sodium.h>

#include <array>
#include <cstdint>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/hex.h"
#include "base/utf8.h"

namespace pw {

namespace {

// BLAKE2b-128 of the text: names that ids could be made to share on purpose must not be
// cheap to find.
std::string name_hash_hex(std::string_view text) {
  ensure_crypto_ready();
  std::array<uint8_t, crypto_generichash_BYTES_MIN> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                     nullptr, 0);
  return hex_encode(digest);
}

}  // namespace

std::string fitted_file_name(std::string_view text, std::string_view ext) {
  if (text.size() + ext.size() <= kMaxFileNameBytes) return std::string(text) + std::string(ext);
  const std::string hash = name_hash_hex(text);
  const size_t room = kMaxFileNameBytes - ext.size() - 1 - hash.size();
  return std::string(utf8_prefix(text, room)) + "-" + hash + std::string(ext);
}

}  // namespace pw
