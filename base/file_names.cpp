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

constexpr size_t kHashDigits = 2 * crypto_generichash_BYTES_MIN;
// A cut steps back over at most the three continuation bytes of one character, so every hashed
// name's text (cut, "-", digits) is within kMaxCutBack bytes of the room it was cut for.
constexpr size_t kMaxCutBack = 3;

// The room for the cut part of a hashed name with this extension.
size_t cut_room(std::string_view ext) { return kMaxFileNameBytes - ext.size() - 1 - kHashDigits; }

// text cut to at most room bytes, at a character boundary when one lies within reach (bytes that
// are no UTF-8 are cut where they are).
std::string_view cut_text(std::string_view text, size_t room) {
  const std::string_view prefix = utf8_prefix(text, room);
  return room - prefix.size() <= kMaxCutBack ? prefix : text.substr(0, room);
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Whether a text that fits as it is has the shape of a hashed name's text: as long as one, ending
// in "-" and the hash's digits. Such a text is hashed too, so no plain name can ever equal the
// hashed name of another text.
bool looks_hashed(std::string_view text, std::string_view ext) {
  if (text.size() + kMaxCutBack < cut_room(ext) + 1 + kHashDigits) return false;
  if (text.size() < 1 + kHashDigits || text[text.size() - kHashDigits - 1] != '-') return false;
  for (char c : text.substr(text.size() - kHashDigits)) {
    if (!is_lower_hex(c)) return false;
  }
  return true;
}

}  // namespace

std::string fitted_file_name(std::string_view text, std::string_view ext) {
  if (text.size() + ext.size() <= kMaxFileNameBytes && !looks_hashed(text, ext)) {
    return std::string(text) + std::string(ext);
  }
  return std::string(cut_text(text, cut_room(ext))) + "-" + name_hash_hex(text) + std::string(ext);
}

}  // namespace pw
