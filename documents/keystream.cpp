// OpenSSL 3 marks its one-block SHA-256 call deprecated in favour of EVP, whose per-call dispatch,
// context copy and clean-up cost more than hashing one keystream block. Every block hashes the
// same prefix, so only the last one or two blocks of each message need compressing.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "documents/keystream.h"

#include <openssl/sha.h>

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
  SecretBytes prefix;
  prefix.reserve(kKeystreamLabel.size() + key.size() + nonce.size());
  prefix.append(kKeystreamLabel);
  prefix.append(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  prefix.append(nonce);
  const size_t whole = prefix.size() / kShaBlock;
  std::memcpy(work_.value.h, kSha256Init, sizeof work_.value.h);
  compress(work_.value, reinterpret_cast<const unsigned char*>(prefix.data()), whole);
  std::memcpy(head_.value, work_.value.h, sizeof head_.value);
  // The message's end: the prefix's remainder, the counter, the 0x80 byte, zeros and the length in
  // bits as big-endian 64 bits, in one block or, when that does not fit, in two.
  const size_t rest = prefix.size() - whole * kShaBlock;
  counter_at_ = rest;
  tail_size_ = rest + 8 + 1 + 8 <= kShaBlock ? kShaBlock : 2 * kShaBlock;
  std::memset(tail_.value, 0, sizeof tail_.value);
  std::memcpy(tail_.value, prefix.data() + whole * kShaBlock, rest);
  tail_.value[rest + 8] = 0x80;
  const uint64_t bits = (prefix.size() + 8) * 8;
  for (int b = 0; b < 8; ++b) tail_.value[tail_size_ - 1 - b] = static_cast<unsigned char>(bits >> (8 * b));
}

const unsigned char* Keystream::block(uint64_t index) {
  if (has_next_ && index == next_index_) {
    has_next_ = false;
    return next_block_.value;
  }
  if (tail_size_ == kShaBlock && has_sha_pair()) {
    // This block and the next one together: reading a document asks for them in order.
    put_counter(tail_.value + counter_at_, index);
    std::memcpy(second_tail_.value, tail_.value, kShaBlock);
    put_counter(second_tail_.value + counter_at_, index + 1);
    const unsigned char* const messages[2] = {tail_.value, second_tail_.value};
    compress_pair(head_.value, messages, pair_states_.value);
    put_big_endian(pair_states_.value[0], block_.value);
    put_big_endian(pair_states_.value[1], next_block_.value);
    next_index_ = index + 1;
    has_next_ = true;
    return block_.value;
  }
  put_counter(tail_.value + counter_at_, index);
  std::memcpy(work_.value.h, head_.value, sizeof head_.value);
  compress(work_.value, tail_.value, tail_size_ / kShaBlock);
  put_big_endian(work_.value.h, block_.value);
  return block_.value;
}

uint64_t Keystream::apply_lanes(char* data, size_t size) {
  if (tail_size_ != kShaBlock || !has_sha_pair()) return 0;
  constexpr size_t kRun = kShaLanes * kBlock;
  // Each message holds the key's hash state's input; each state and block is keystream.
  SecretValue<unsigned char[kShaLanes][kShaBlock]> messages;
  const unsigned char* message_of[kShaLanes];
  SecretValue<uint32_t[kShaLanes][8]> states;
  SecretValue<unsigned char[kBlock]> block;
  for (int l = 0; l < kShaLanes; ++l) {
    std::memcpy(messages.value[l], tail_.value, kShaBlock);
    message_of[l] = messages.value[l];
  }
  uint64_t index = 0;
  for (size_t offset = 0; offset + kRun <= size; offset += kRun) {
    for (int l = 0; l < kShaLanes; ++l) {
      put_counter(messages.value[l] + counter_at_, index + static_cast<uint64_t>(l));
    }
    compress_lanes(head_.value, message_of, states.value);
    for (int l = 0; l < kShaLanes; ++l) {
      put_big_endian(states.value[l], block.value);
      xor_whole_block(data + offset + static_cast<size_t>(l) * kBlock, block.value);
    }
    index += kShaLanes;
  }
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
