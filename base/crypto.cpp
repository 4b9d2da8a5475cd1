#include "base/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "base/hex.h"

namespace pw {

void ensure_crypto_ready() {
  static const bool ready = [] {
    if (sodium_init() < 0) {
      std::fputs("fatal: the cryptographic library could not start, so there is no secure random source\n", stderr);
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

void secure_wipe(void* data, size_t size) {
  if (size != 0) sodium_memzero(data, size);
}

void secure_wipe(std::string& text) {
  // Grow to the full capacity first: after a move or a clear the old bytes lie beyond size().
  text.resize(text.capacity());
  secure_wipe(text.data(), text.size());
  text.clear();
}

void random_bytes(std::span<uint8_t> out) {
  ensure_crypto_ready();
  randombytes_buf(out.data(), out.size());
}

std::string new_uuid_v4() {
  std::array<uint8_t, 16> b{};
  random_bytes(b);
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex_digit(b[i] >> 4);
    out += hex_digit(b[i]);
  }
  return out;
}

// ---------------------------------------------------------------- SecretBytes

SecretBytes::SecretBytes(std::string&& bytes) : bytes_(std::move(bytes)) { secure_wipe(bytes); }

SecretBytes::~SecretBytes() { secure_wipe(bytes_); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
  secure_wipe(other.bytes_);
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    secure_wipe(bytes_);
    bytes_ = std::move(other.bytes_);
    secure_wipe(other.bytes_);
  }
  return *this;
}

void SecretBytes::reserve(size_t capacity) {
  if (capacity <= bytes_.capacity()) return;
  // The string would free its old buffer unwiped: move the bytes over by hand instead.
  std::string bigger;
  bigger.reserve(capacity);
  bigger.append(bytes_);
  secure_wipe(bytes_);
  bytes_.swap(bigger);
}

void SecretBytes::append(std::string_view more) {
  if (bytes_.size() + more.size() > bytes_.capacity())
    reserve(std::max(bytes_.size() + more.size(), bytes_.capacity() * 2));
  bytes_.append(more);
}

// ---------------------------------------------------------------- SecretBuffer

namespace {

constexpr size_t kLargePage = 2 * 1024 * 1024;

}  // namespace

SecretBuffer::SecretBuffer(size_t size) : size_(size) {
  // A large buffer gets pages of its own, in 2 MiB pages where the system allows: fresh memory is
  // faulted in page by page, and on a virtual machine each 4 KiB fault can cost more than
  // decrypting the page.
  if (size >= kLargePage) {
    const size_t mapped = (size + kLargePage - 1) / kLargePage * kLargePage + kLargePage;
    void* base = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base != MAP_FAILED) {
      const auto at = (reinterpret_cast<uintptr_t>(base) + kLargePage - 1) / kLargePage * kLargePage;
      (void)::madvise(reinterpret_cast<void*>(at), mapped - (at - reinterpret_cast<uintptr_t>(base)), MADV_HUGEPAGE);
      data_ = reinterpret_cast<char*>(at);
      mapping_ = base;
      mapped_ = mapped;
      return;
    }
  }
  data_ = new char[size];
}

SecretBuffer::~SecretBuffer() { release(); }

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)) {}

void SecretBuffer::release() {
  if (!data_) return;
  secure_wipe(data_, size_);
  if (mapping_) ::munmap(mapping_, mapped_);
  else delete[] data_;
  data_ = nullptr;
}

std::shared_ptr<const std::string_view> SecretBuffer::share(SecretBuffer&& buffer) {
  struct Shared {
    SecretBuffer bytes;
    std::string_view view;
  };
  auto shared = std::make_shared<Shared>(Shared{std::move(buffer), {}});
  shared->view = shared->bytes.view();
  return std::shared_ptr<const std::string_view>(shared, &shared->view);
}

// ---------------------------------------------------------------- Ed25519

namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

// libsodium's verification also refuses a signature whose R is a small-order point, which RFC 8032
// allows; OpenSSL's follows the RFC (and checks that S is below the group order).
bool ed25519_verify(std::string_view message, std::span<const uint8_t, kEd25519SignatureSize> signature,
                    std::span<const uint8_t, kEd25519PublicKeySize> public_key) {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  const bool valid =
      key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  // A refusal leaves entries on this thread's OpenSSL error queue, where the TLS code of the
  // HTTP client would later find and misreport them.
  if (!valid) ERR_clear_error();
  return valid;
}

}  // namespace pw
