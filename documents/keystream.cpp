// OpenSSL 3 marks its one-block SHA-256 call deprecated in favour of EVP, whose per-call dispatch,
// context copy and clean-up cost more than hashing one keystream block. Every block hashes the
// same prefix, so only the last one or two blocks of each message need compressing.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "documents/keystream.h"

#include <openssl/sha.h>
#include <sodium.h>

#include <cstring>

#include "documents/edu_document.h"

namespace pw::documents {

namespace {

constexpr size_t kShaBlock = 64;
constexpr uint32_t kSha256Init[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Compresses whole blocks into the state of ctx.
void compress(SHA256_CTX& ctx, const unsigned char* data, size_t blocks) {
  for (size_t b = 0; b < blocks; ++b) SHA256_Transform(&ctx, data + b * kShaBlock);
}

}  // namespace

Keystream::Keystream(const DocumentKey& key, std::string_view nonce) {
  std::string prefix;
  prefix.reserve(kKeystreamLabel.size() + key.size() + nonce.size());
  prefix.append(kKeystreamLabel);
  prefix.append(reinterpret_cast<const char*>(key.data()), key.size());
  prefix.append(nonce);
  const size_t whole = prefix.size() / kShaBlock;
  std::memcpy(work_.h, kSha256Init, sizeof work_.h);
  compress(work_, reinterpret_cast<const unsigned char*>(prefix.data()), whole);
  std::memcpy(head_, work_.h, sizeof head_);
  // The message's end: the prefix's remainder, the counter, the 0x80 byte, zeros and the length in
  // bits as big-endian 64 bits, in one block or, when that does not fit, in two.
  const size_t rest = prefix.size() - whole * kShaBlock;
  counter_at_ = rest;
  tail_size_ = rest + 8 + 1 + 8 <= kShaBlock ? kShaBlock : 2 * kShaBlock;
  std::memset(tail_, 0, sizeof tail_);
  std::memcpy(tail_, prefix.data() + whole * kShaBlock, rest);
  tail_[rest + 8] = 0x80;
  const uint64_t bits = (prefix.size() + 8) * 8;
  for (int b = 0; b < 8; ++b) tail_[tail_size_ - 1 - b] = static_cast<unsigned char>(bits >> (8 * b));
  sodium_memzero(prefix.data(), prefix.size());
}

Keystream::~Keystream() {
  sodium_memzero(head_, sizeof head_);
  sodium_memzero(tail_, sizeof tail_);
  sodium_memzero(&work_, sizeof work_);
  sodium_memzero(block_, sizeof block_);
}

const unsigned char* Keystream::block(uint64_t index) {
  for (int b = 0; b < 8; ++b) tail_[counter_at_ + b] = static_cast<unsigned char>(index >> (8 * b));
  std::memcpy(work_.h, head_, sizeof head_);
  compress(work_, tail_, tail_size_ / kShaBlock);
  for (int w = 0; w < 8; ++w) {
    const uint32_t word = work_.h[w];
    block_[4 * w] = static_cast<unsigned char>(word >> 24);
    block_[4 * w + 1] = static_cast<unsigned char>(word >> 16);
    block_[4 * w + 2] = static_cast<unsigned char>(word >> 8);
    block_[4 * w + 3] = static_cast<unsigned char>(word);
  }
  return block_;
}

}  // namespace pw::documents
