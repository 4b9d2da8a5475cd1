// The computer's Ed25519 signing key for this user: created once, kept as "signing-key.hex"
// (the seed) and "pubkey.hex" in the "penwright" folder of Roaming AppData, and cached for the
// process. The document key that encrypts document files is derived from the seed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/crypto.h"
#include "base/result.h"

namespace pw::documents {

using Seed = SecretArray<32>;
using PublicKey = std::array<uint8_t, 32>;
using Signature = std::array<uint8_t, 64>;
using DocumentKey = SecretArray<32>;

// The 21-byte label hashed in front of the seed to make the document key; fixed for all builds.
inline constexpr std::string_view kDocumentKeyLabel = "penwright-edu-doc-key";
static_assert(kDocumentKeyLabel.size() == 21);

// A seed with what RFC 8032 derives from it. The secret parts are wiped when it is released.
class SigningKey {
 public:
  explicit SigningKey(const Seed& seed);

  const Seed& seed() const { return seed_; }
  const PublicKey& public_key() const { return public_; }
  Signature sign(std::string_view message) const;

 private:
  Seed seed_;
  SecretArray<64> secret_;  // libsodium's form: seed followed by the public key
  PublicKey public_{};
};

// RFC 8032 verification of a detached signature.
bool verify_signature(std::string_view message, const Signature& signature, const PublicKey& public_key);

// SHA-256 of the label and the seed.
DocumentKey document_key_from_seed(const Seed& seed);

class KeyStore {
 public:
  using FolderSource = std::function<Result<std::filesystem::path>()>;

  // The folder resolved at start-up ("penwright" in Roaming AppData), or why the user has none.
  explicit KeyStore(Result<std::filesystem::path> folder);
  // A folder asked for on every use (tests of a folder that comes and goes).
  explicit KeyStore(FolderSource folder);

  Result<std::filesystem::path> signing_key_path() const;

  // The key from the cache, else loaded (pubkey.hex rewritten), else created. A damaged seed
  // file fails every call with its error and is never replaced.
  Result<SigningKey> get_signing_key();
  Result<DocumentKey> derive_document_key();

  // None only when the seed file does not exist; any other failure is its error text.
  Result<std::optional<SigningKey>> load_signing_key() const;
  // Creates the seed file as a new file (0600, folder 0700). When it already exists (another
  // process or thread came first), that key is loaded instead; it is never overwritten.
  Result<SigningKey> create_signing_key();
  Status write_public_key_file(const PublicKey& public_key) const;

 private:
  Result<std::filesystem::path> ensure_folder() const;
  Result<SigningKey> create_signing_key_locked();
  void fill_cache(const Seed& seed);

  FolderSource folder_;
  std::mutex first_use_;  // one load-or-create at a time, so one process never makes two keys
  std::atomic<bool> cached_{false};
  Seed cached_seed_{};
};

}  // namespace pw::documents
