// OpenSSL 3 marks its one-block SHA-256 call deprecated in favour of EVP, whose per-call dispatch,
// context copy and clean-up cost more than hashing one keystream block. Every block hashes the
// same prefix, so only the last one or two blocks of each message need compressing.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "documents/keystream.h"

#include <openssl/sha.h>
#include <sodium.h>

#include <bit>
#include <cstring>

#include "documents/edu_document.h"
#include "documents/sha256_pair.h"

namespace pw::documents {

namespace {

constexpr size_t kShaBlock = 64;
constexpr uint32_t kSha256Init[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

void put_big_endian(const uint32_t state[8], unsigned char out[32]) {
  for (int w = 0; w < 8; ++w) {
    uint32_t word = state[w];
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
    std::memcpy(out + 4 * w, &word, 4);
  }
}

void put_counter(unsigned char* at, uint64_t index) {
  for (int b = 0; b < 8; ++b) at[b] = static_cast<unsigned char>(index >> (8 * b));
}

// Compresses whole blocks into the state of ctx.
void compress(SHA256_CTX& ctx, const unsigned char* data, size_t blocks) {
  for (size_t b = 0; b < blocks; ++b) SHA256_Transform(&ctx, data + b * kShaBlock);
}

void xor_whole_block(char* data, const unsigned char* block) {
  for (size_t w = 0; w < Keystream::kBlock; w += 8) {
    uint64_t a, b;
    std::memcpy(&a, data + w, 8);
    std::memcpy(&b, block + w, 8);
    a ^= b;
    std::memcpy(data + w, &a, 8);
  }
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
  sodium_memzero(second_tail_, sizeof second_tail_);
  sodium_memzero(next_block_, sizeof next_block_);
  sodium_memzero(pair_states_, sizeof pair_states_);
}

const unsigned char* Keystream::block(uint64_t index) {
  if (has_next_ && index == next_index_) {
    has_next_ = false;
    return next_block_;
  }
  if (tail_size_ == kShaBlock && has_sha_pair()) {
    // This block and the next one together: reading a document asks for them in order.
    put_counter(tail_ + counter_at_, index);
    std::memcpy(second_tail_, tail_, kShaBlock);
    put_counter(second_tail_ + counter_at_, index + 1);
    const unsigned char* const messages[2] = {tail_, second_tail_};
    compress_pair(head_, messages, pair_states_);
    put_big_endian(pair_states_[0], block_);
    put_big_endian(pair_states_[1], next_block_);
    next_index_ = index + 1;
    has_next_ = true;
    return block_;
  }
  put_counter(tail_ + counter_at_, index);
  std::memcpy(work_.h, head_, sizeof head_);
  compress(work_, tail_, tail_size_ / kShaBlock);
  put_big_endian(work_.h, block_);
  return block_;
}

uint64_t Keystream::apply_lanes(char* data, size_t size) {
  if (tail_size_ != kShaBlock || !has_sha_pair()) return 0;
  constexpr size_t kRun = kShaLanes * kBlock;
  unsigned char messages[kShaLanes][kShaBlock];
  const unsigned char* message_of[kShaLanes];
  uint32_t states[kShaLanes][8];
  unsigned char block[kBlock];
  for (int l = 0; l < kShaLanes; ++l) {
    std::memcpy(messages[l], tail_, kShaBlock);
    message_of[l] = messages[l];
  }
  uint64_t index = 0;
  for (size_t offset = 0; offset + kRun <= size; offset += kRun) {
    for (int l = 0; l < kShaLanes; ++l) put_counter(messages[l] + counter_at_, index + static_cast<uint64_t>(l));
    compress_lanes(head_, message_of, states);
    for (int l = 0; l < kShaLanes; ++l) {
      put_big_endian(states[l], block);
      xor_whole_block(data + offset + static_cast<size_t>(l) * kBlock, block);
    }
    index += kShaLanes;
  }
  sodium_memzero(messages, sizeof messages);
  sodium_memzero(states, sizeof states);
  sodium_memzero(block, sizeof block);
  return index;
}

void Keystream::apply(char* data, size_t size) {
  const uint64_t done = apply_lanes(data, size);
  const size_t whole = size / kBlock;
  for (uint64_t i = done; i < whole; ++i) xor_whole_block(data + i * kBlock, block(i));
  if (const size_t rest = size - whole * kBlock; rest > 0) {
    const unsigned char* last = block(whole);
    for (size_t k = 0; k < rest; ++k) data[whole * kBlock + k] = static_cast<char>(data[whole * kBlock + k] ^ last[k]);
  }
}

}  // namespace pw::documents
