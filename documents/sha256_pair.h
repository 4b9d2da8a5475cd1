// Independent SHA-256 block compressions side by side with the processor's SHA instructions: the
// keystream hashes one block per 32 bytes of document, and one compression alone leaves most of
// the unit idle while each round waits for the last.
#pragma once

#include <cstdint>

namespace pw::documents {

// Whether this processor has the instructions compress_pair and compress_lanes need.
bool has_sha_pair();
// out[k] = the state after compressing the 64-byte block blocks[k] into state (the words of a
// SHA-256 state, as FIPS 180-4 numbers them). Call only when has_sha_pair().
void compress_pair(const uint32_t state[8], const unsigned char* const blocks[2], uint32_t out[2][8]);
// The same for kShaLanes blocks at once: more rounds in flight, for long runs of blocks.
inline constexpr int kShaLanes = 8;
void compress_lanes(const uint32_t state[8], const unsigned char* const blocks[kShaLanes], uint32_t out[kShaLanes][8]);

}  // namespace pw::documents
