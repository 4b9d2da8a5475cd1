#include "documents/key_store.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/app_dirs.h"
#include "base/debug_log.h"
#include "base/fd.h"
#include "base/fs.h"
#include "base/hex.h"
#include "base/unicode.h"

namespace pw::documents {
namespace {

constexpr const char* kSeedFile = "signing-key.hex";
constexpr const char* kPublicKeyFile = "pubkey.hex";
constexpr unsigned kFileMode = 0600;

std::string refused_folder(const std::filesystem::path& folder, std::string_view why) {
  return "The signing key folder " + folder.string() + " " + std::string(why) +
         "; the key is kept only in a folder of your own.";
}

// The key folder is used only when it is a real folder of the user's own: a link would put the
// seed, and the folder's mode, wherever it leads (a shared folder, say), and another user's folder
// is not the user's alone. With `tighten`, the folder is then made the user's alone, through the
// descriptor that was checked. Answers whether the folder is there.
Result<bool> check_own_folder(const std::filesystem::path& folder, bool tighten) {
  const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int e = errno;
    // With O_DIRECTORY a link at the name is reported as ENOTDIR (ELOOP without it).
    struct stat st {};
    if (e == ELOOP || (e == ENOTDIR && ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
      return error(refused_folder(folder, "is a symbolic link"));
    }
    if (e == ENOENT) return false;
    return error(os_error_text(e));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return error(os_error_text(errno));
  if (st.st_uid != ::geteuid()) return error(refused_folder(folder, "belongs to another user"));
  if (tighten && (st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return error(os_error_text(errno));
  return true;
}

Result<Seed> parse_seed(std::string_view text) {
  Seed seed;
  if (Status st = hex_decode_exact(trim_unicode_white_space(text), seed.span(), "Signing key has wrong length"); !st)
    return std::move(st).take_error();
  return seed;
}

}  // namespace

// ---------------------------------------------------------------- SigningKey

SigningKey::SigningKey(const Seed& seed) : seed_(seed) {
  ensure_crypto_ready();
  crypto_sign_seed_keypair(public_.data(), secret_.data(), seed_.data());
}

Signature SigningKey::sign(std::string_view message) const {
  Signature sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret_.data());
  return sig;
}

bool verify_signature(std::string_view message, const Signature& signature, const PublicKey& public_key) {
  return ed25519_verify(message, signature, public_key);
}

DocumentKey document_key_from_seed(const Seed& seed) {
  ensure_crypto_ready();
  SecretValue<crypto_hash_sha256_state> st;
  crypto_hash_sha256_init(&st.value);
  crypto_hash_sha256_update(&st.value, reinterpret_cast<const unsigned char*>(kDocumentKeyLabel.data()),
                            kDocumentKeyLabel.size());
  crypto_hash_sha256_update(&st.value, seed.data(), seed.size());
  DocumentKey key;
  crypto_hash_sha256_final(&st.value, key.data());
  return key;
}

// ---------------------------------------------------------------- KeyStore

KeyStore::KeyStore(Result<std::filesystem::path> folder)
    : folder_([folder = std::move(folder)] { return folder; }) {}

KeyStore::KeyStore(FolderSource folder) : folder_(std::move(folder)) {}

Result<std::filesystem::path> KeyStore::signing_key_path() const {
  auto folder = folder_();
  if (!folder) return folder;
  return *folder / kSeedFile;
}

Result<std::filesystem::path> KeyStore::ensure_folder() const {
  auto folder = folder_();
  if (!folder) return folder;
  if (auto st = create_dirs(*folder); !st) return std::move(st).take_error();
  // The seed is a secret: the folder is the user's alone, whoever created it.
  auto own = check_own_folder(*folder, true);
  if (!own) return std::move(own).take_error();
  if (!*own) return error(os_error_text(ENOENT));  // gone again since it was made
  return folder;
}

void KeyStore::fill_cache(const Seed& seed) {
  if (cached_.load(std::memory_order_acquire)) return;
  cached_seed_ = seed;
  cached_.store(true, std::memory_order_release);
}

Result<SigningKey> KeyStore::get_signing_key() {
  if (cached_.load(std::memory_order_acquire)) return SigningKey(cached_seed_);
  std::lock_guard lock(first_use_);
  if (cached_.load(std::memory_order_acquire)) return SigningKey(cached_seed_);
  auto loaded = load_signing_key();
  if (!loaded) return std::move(loaded).take_error();
  if (*loaded) {
    SigningKey key = std::move(**loaded);
    fill_cache(key.seed());
    // The public-key file is informational; a failure to refresh it must not stop signing.
    (void)write_public_key_file(key.public_key());
    return key;
  }
  return create_signing_key_locked();
}

Result<SigningKey> KeyStore::create_signing_key() {
  std::lock_guard lock(first_use_);
  return create_signing_key_locked();
}

Result<SigningKey> KeyStore::create_signing_key_locked() {
  Seed seed;
  random_bytes(seed.span());
  SigningKey key(seed);

  auto folder = ensure_folder();
  if (!folder) return std::move(folder).take_error();
  const std::filesystem::path path = *folder / kSeedFile;
  const SecretBytes text(hex_encode(key.seed().span()));
  bool exists = false;
  Status created = create_new_file(path, text.view(), kFileMode, &exists);
  if (!created) {
    if (!exists) return std::move(created).take_error();
    // Someone else made the key first: theirs is the key, ours is dropped.
    auto loaded = load_signing_key();
    if (!loaded) return std::move(loaded).take_error();
    if (!*loaded) return std::move(created).take_error();
    fill_cache((*loaded)->seed());
    (void)write_public_key_file((*loaded)->public_key());
    return std::move(**loaded);
  }
  fill_cache(key.seed());
  if (Status st = write_public_key_file(key.public_key()); !st)
    student_debug_log("signing_key.pubkey_write_failed",
                      "path=" + debug_quoted((*folder / kPublicKeyFile).string()) + " error=" + debug_quoted(st.error()));
  return key;
}

Result<std::optional<SigningKey>> KeyStore::load_signing_key() const {
  auto path = signing_key_path();
  if (!path) return std::move(path).take_error();
  // No seed is read from a folder that is not the user's own; a missing folder holds no key.
  if (auto own = check_own_folder(path->parent_path(), false); !own) return std::move(own).take_error();
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<SigningKey>();
    return error(os_error_text(errno));
  }
  auto read = read_text_file(*path);
  if (!read) return std::move(read).take_error();
  const SecretBytes text(std::move(*read));
  auto seed = parse_seed(text.view());
  if (!seed) return std::move(seed).take_error();
  return std::optional<SigningKey>(std::in_place, *seed);
}

Status KeyStore::write_public_key_file(const PublicKey& public_key) const {
  auto folder = ensure_folder();
  if (!folder) return std::move(folder).take_error();
  return write_file_atomic(*folder / kPublicKeyFile, hex_encode(public_key), kFileMode);
}

Result<DocumentKey> KeyStore::derive_document_key() {
  auto key = get_signing_key();
  if (!key) return std::move(key).take_error();
  return document_key_from_seed(key->seed());
}

}  // namespace pw::documents
