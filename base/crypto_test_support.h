// Ed25519 signatures built from libsodium's raw curve operations, for tests that need signatures
// an ordinary signer never makes. Tests that include this link libsodium.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pw::test {

using Scalar = std::array<uint8_t, 32>;
using Point = std::array<uint8_t, 32>;
using Ed25519Signature = std::array<uint8_t, 64>;

// The encoding of the identity point, the neutral element of the group (a point of order 1).
inline constexpr Point kIdentityPoint = {1};

// The secret scalar a seed stands for: the first half of SHA-512(seed), clamped, reduced mod L.
inline Scalar secret_scalar_of_seed(const uint8_t* seed) {
  uint8_t wide[64] = {};
  crypto_hash_sha512(wide, seed, 32);
  wide[0] &= 248;
  wide[31] &= 127;
  wide[31] |= 64;
  std::memset(wide + 32, 0, 32);
  Scalar a{};
  crypto_core_ed25519_scalar_reduce(a.data(), wide);
  return a;
}

inline Point public_point_of(const Scalar& a) {
  Point p{};
  crypto_scalarmult_ed25519_base_noclamp(p.data(), a.data());
  return p;
}

// k = SHA-512(R || A || M) mod L.
inline Scalar challenge(const Point& r, const Point& a, std::string_view message) {
  crypto_hash_sha512_state st;
  crypto_hash_sha512_init(&st);
  crypto_hash_sha512_update(&st, r.data(), r.size());
  crypto_hash_sha512_update(&st, a.data(), a.size());
  crypto_hash_sha512_update(&st, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  uint8_t wide[64];
  crypto_hash_sha512_final(&st, wide);
  Scalar k{};
  crypto_core_ed25519_scalar_reduce(k.data(), wide);
  return k;
}

// A valid signature under A = [a]B whose first half R is the identity point: with the nonce
// r = 0, S = k*a mod L, and [S]B = R + [k]A holds.
inline Ed25519Signature sign_with_identity_r(const Scalar& a, std::string_view message) {
  const Scalar k = challenge(kIdentityPoint, public_point_of(a), message);
  Ed25519Signature sig{};
  std::memcpy(sig.data(), kIdentityPoint.data(), 32);
  crypto_core_ed25519_scalar_mul(sig.data() + 32, k.data(), a.data());
  return sig;
}

}  // namespace pw::test
