// The program's cryptography: the secure random source, secrets that wipe themselves, and
// Ed25519 verification. libsodium does the randomness and the wiping, OpenSSL the verification.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace pw {

// Makes the cryptographic libraries ready; only the first call does work, and it is safe from
// any thread. Without a secure random source the program could only hand out guessable ids and
// keys, so when it cannot start this writes why to standard error and aborts.
void ensure_crypto_ready();

// Overwrites the bytes with zeros in a way the compiler cannot leave out.
void secure_wipe(void* data, size_t size);
// Overwrites every byte a string holds, its spare capacity included, and empties it.
void secure_wipe(std::string& text);

// Bytes from the system's cryptographically secure random source.
void random_bytes(std::span<uint8_t> out);
// A new random version-4 UUID: 36 characters, lower-case hex, 8-4-4-4-12.
std::string new_uuid_v4();

// A fixed-size secret (a seed, a secret key, a derived key) that is wiped when it is released
// and when it is moved from, so no path out of a function can leave a copy behind.
template <size_t N>
class SecretArray {
 public:
  SecretArray() = default;
  ~SecretArray() { secure_wipe(bytes_.data(), N); }
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray&) = default;
  SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
  SecretArray& operator=(SecretArray&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      other.wipe();
    }
    return *this;
  }

  static constexpr size_t size() { return N; }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* begin() { return bytes_.data(); }
  uint8_t* end() { return bytes_.data() + N; }
  const uint8_t* begin() const { return bytes_.data(); }
  const uint8_t* end() const { return bytes_.data() + N; }
  uint8_t& operator[](size_t i) { return bytes_[i]; }
  const uint8_t& operator[](size_t i) const { return bytes_[i]; }
  std::span<uint8_t, N> span() { return std::span<uint8_t, N>(bytes_); }
  std::span<const uint8_t, N> span() const { return std::span<const uint8_t, N>(bytes_); }
  void wipe() { secure_wipe(bytes_.data(), N); }

  // Compares every byte whatever the first difference, so the time taken tells nothing.
  friend bool operator==(const SecretArray& a, const SecretArray& b) {
    uint8_t diff = 0;
    for (size_t i = 0; i < N; ++i) diff = static_cast<uint8_t>(diff | (a.bytes_[i] ^ b.bytes_[i]));
    return diff == 0;
  }

 private:
  std::array<uint8_t, N> bytes_{};
};

// A secret of any length (a plaintext, the hex text of a seed), wiped when released, when moved
// from and before a buffer that had to grow is given back. It cannot be copied.
class SecretBytes {
 public:
  SecretBytes() = default;
  // Takes over the string's buffer; whatever the string still holds afterwards is wiped.
  explicit SecretBytes(std::string&& bytes);
  ~SecretBytes();
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  void reserve(size_t capacity);
  void append(std::string_view more);
  std::string_view view() const { return bytes_; }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  char* data() { return bytes_.data(); }
  const char* data() const { return bytes_.data(); }

 private:
  std::string bytes_;
};

// A secret of a size fixed when it is made (a plaintext being decrypted), wiped when released. Not
// zeroed when made: its owner writes every byte before reading it. A large one gets pages of its own.
class SecretBuffer {
 public:
  explicit SecretBuffer(size_t size);
  ~SecretBuffer();
  SecretBuffer(SecretBuffer&& other) noexcept;
  SecretBuffer& operator=(SecretBuffer&&) = delete;
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  char* data() { return data_; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }

  // The bytes as a view shared by every copy of the pointer; they are wiped when the last copy goes.
  static std::shared_ptr<const std::string_view> share(SecretBuffer&& buffer);

 private:
  void release();

  char* data_ = nullptr;
  size_t size_ = 0;
  void* mapping_ = nullptr;  // a large buffer's own mapping, else none
  size_t mapped_ = 0;
};

// A secret held as a plain value (a hash state, blocks worked out from a key), wiped when released.
// It stays where it was made: neither copied nor moved.
template <class T>
  requires std::is_trivially_copyable_v<T>
struct SecretValue {
  T value{};

  SecretValue() = default;
  ~SecretValue() { secure_wipe(&value, sizeof value); }
  SecretValue(const SecretValue&) = delete;
  SecretValue& operator=(const SecretValue&) = delete;
};

inline constexpr size_t kEd25519PublicKeySize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;

// Ed25519 verification exactly as RFC 8032 defines it: the second half of the signature must be
// a canonical scalar, and neither a small-order public key nor a small-order first half (R) is
// refused on that ground alone.
bool ed25519_verify(std::string_view message, std::span<const uint8_t, kEd25519SignatureSize> signature,
                    std::span<const uint8_t, kEd25519PublicKeySize> public_key);

}  // namespace pw
