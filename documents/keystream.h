// The document file's keystream: block i is SHA-256(label || key || nonce || le64(i)).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <openssl/sha.h>

#include "base/crypto.h"
#include "documents/key_store.h"

namespace pw::documents {

class Keystream {
 public:
  static constexpr size_t kBlock = 32;

  // Every state and block worked out from the key is a SecretValue, wiped when the keystream goes.
  Keystream(const DocumentKey& key, std::string_view nonce);
  Keystream(const Keystream&) = delete;
  Keystream& operator=(const Keystream&) = delete;

  // The keystream block of the given index, valid until the next call.
  const unsigned char* block(uint64_t index);
  // Combines the keystream from block 0 on with the bytes by exclusive or: encrypts or decrypts them in place.
  void apply(char* data, size_t size);

 private:
  // apply's long run: kShaLanes blocks per pass where the processor allows; answers how many
  // blocks it covered from block 0 on (none without the SHA instructions).
  uint64_t apply_lanes(char* data, size_t size);

  // The hash state after the whole 64-byte blocks of label, key and nonce: the same for every block.
  SecretValue<uint32_t[8]> head_;
  // The rest of the message padded to one or two blocks, the counter's bytes at counter_at_.
  SecretValue<unsigned char[128]> tail_;
  size_t tail_size_ = 0;
  size_t counter_at_ = 0;
  SecretValue<SHA256_CTX> work_;
  SecretValue<unsigned char[kBlock]> block_;
  // Where two blocks are hashed at once: the second block's message and its keystream block,
  // kept for the next call.
  SecretValue<unsigned char[64]> second_tail_;
  SecretValue<unsigned char[kBlock]> next_block_;
  SecretValue<uint32_t[2][8]> pair_states_;
  uint64_t next_index_ = 0;
  bool has_next_ = false;
};

}  // namespace pw::documents
