/*
 * Runs several SHA-256 compressions of one starting state over different 64-byte blocks at once,
 * using the x86 SHA instructions. has_sha_pair checks the processor a single time and caches the
 * answer. compress_pair and compress_lanes hand off to one template, built for 2 lanes and for
 * kShaLanes lanes. The template steps all lanes through each group of rounds together, so the
 * chains of separate blocks overlap. These entry points are compiled for the SHA instructions, so
 * callers must check has_sha_pair before calling them.
 */
#include "documents/sha256_pair.h"

#include <cpuid.h>
#include <immintrin.h>

namespace pw::documents {

namespace {

// Four entries are read per round group with an aligned 16-byte load, which needs this alignment.
alignas(16) constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

}  // namespace

bool has_sha_pair() {
  // The static local runs the CPUID probe once. If a leaf cannot be queried, the answer is false.
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & bit_SSSE3) != 0;
    const bool sse41 = (c & bit_SSE4_1) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool sha = (b & bit_SHA) != 0;
    return ssse3 && sse41 && sha;
  }();
  return has;
}

namespace {

// Lanes blocks interleaved round by round.
template <int Lanes>
__attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline void compress_interleaved(
    const uint32_t state[8], const unsigned char* const blocks[Lanes], uint32_t out[Lanes][8]) {
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The instructions keep the state as ABEF and CDGH.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  // In lane order, low lane first, this is F, E, B, A. The instructions read that as ABEF from the
  // high lane down.
  const __m128i abef_start = _mm_alignr_epi8(tmp, efgh, 8);
  const __m128i cdgh_start = _mm_blend_epi16(efgh, tmp, 0xF0);

  // Each lane keeps its own working state, and all lanes start from the same state.
  __m128i s0[Lanes], s1[Lanes];
  for (int l = 0; l < Lanes; ++l) {
    s0[l] = abef_start;
    s1[l] = cdgh_start;
  }
  __m128i w[Lanes][4];
#pragma GCC unroll 16
  // Each of the 16 steps does four rounds, 64 in all. Only four message groups are kept, as a ring
  // indexed by i % 4.
  for (int i = 0; i < 16; ++i) {
    const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * i));
#pragma GCC unroll 8
    for (int l = 0; l < Lanes; ++l) {
      if (i < 4) {
        // SHA-256 words are big-endian, so each block's bytes are reversed within every 32-bit
        // word.
        w[l][i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[l] + 16 * i)), byte_swap);
      }
      __m128i msg = _mm_add_epi32(w[l][i % 4], k);
      s1[l] = _mm_sha256rnds2_epu32(s1[l], s0[l], msg);
      // Steps 3 to 14 finish message groups 4 to 15 just ahead of their use. Group 16 would never
      // be used.
      if (i >= 3 && i <= 14) {
        const __m128i t = _mm_alignr_epi8(w[l][i % 4], w[l][(i + 3) % 4], 4);
        w[l][(i + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(w[l][(i + 1) % 4], t), w[l][i % 4]);
      }
      msg = _mm_shuffle_epi32(msg, 0x0E);
      s0[l] = _mm_sha256rnds2_epu32(s0[l], s1[l], msg);
      // Steps 1 to 12 begin groups 4 to 15, reusing the slot of the group just consumed.
      if (i >= 1 && i <= 12) w[l][(i + 3) % 4] = _mm_sha256msg1_epu32(w[l][(i + 3) % 4], w[l][i % 4]);
    }
  }
#pragma GCC unroll 8
  for (int l = 0; l < Lanes; ++l) {
    // The starting state is added back, then the ABEF/CDGH layout is reordered into words A to H.
    const __m128i abef = _mm_add_epi32(s0[l], abef_start);
    const __m128i cdgh = _mm_add_epi32(s1[l], cdgh_start);
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out[l]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out[l] + 4), _mm_alignr_epi8(dchg, feba, 8));
  }
}

}  // namespace

__attribute__((target("sha,sse4.1,ssse3"))) void compress_pair(const uint32_t state[8], const unsigned char* const blocks[2],
                                                                uint32_t out[2][8]) {
  compress_interleaved<2>(state, blocks, out);
}

__attribute__((target("sha,sse4.1,ssse3"))) void compress_lanes(const uint32_t state[8],
                                                                 const unsigned char* const blocks[kShaLanes],
                                                                 uint32_t out[kShaLanes][8]) {
  compress_interleaved<kShaLanes>(state, blocks, out);
}

}  // namespace pw::documents
