// The document file's keystream: block i is SHA-256(label || key || nonce || le64(i)).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <openssl/sha.h>

#include "documents/key_store.h"

namespace pw::documents {

class Keystream {
 public:
  static constexpr size_t kBlock = 32;

  Keystream(const DocumentKey& key, std::string_view nonce);
  // Wipes every state and block derived from the key.
  ~Keystream();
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
  uint32_t head_[8];
  // The rest of the message padded to one or two blocks, the counter's bytes at counter_at_.
  unsigned char tail_[128];
  size_t tail_size_ = 0;
  size_t counter_at_ = 0;
  SHA256_CTX work_{};
  unsigned char block_[kBlock];
  // Where two blocks are hashed at once: the second block's message and its keystream block,
  // kept for the next call.
  unsigned char second_tail_[64];
  unsigned char next_block_[kBlock];
  uint32_t pair_states_[2][8];
  uint64_t next_index_ = 0;
  bool has_next_ = false;
};

}  // namespace pw::documents
