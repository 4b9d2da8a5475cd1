/*
 * Tests the cryptography module. Ed25519 verification must accept the RFC 8032 vectors and
 * signatures whose R or public key is a small-order point, which libsodium, called directly as a
 * reference, refuses. It must refuse any changed message, signature half or key, and an S with L
 * added, and leave the OpenSSL error queue empty. The other tests check that random bytes and
 * UUIDs are fresh and well formed, and that each secret type keeps its bytes through moves and
 * growth and wipes what it leaves behind.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <sodium.h>

#include <cstring>
#include <memory>
#include <new>
#include <regex>
#include <set>

#include "base/hex.h"
#include "base/test_support.h"

namespace pw {
namespace {

using test::Ed25519Signature;
using test::Point;
using test::Scalar;

// Hex of exactly N bytes; a malformed string is reported as a failure of the running test rather
// than stopping it.
template <size_t N>
std::array<uint8_t, N> bytes_of_hex(std::string_view hex) {
  std::array<uint8_t, N> out{};
  EXPECT_TRUE(hex_decode_exact(hex, out).ok()) << hex;
  return out;
}

// libsodium's own verification, the reference the small-order tests set ed25519_verify against.
bool sodium_accepts(std::string_view message, const Ed25519Signature& sig, const Point& pk) {
  return crypto_sign_verify_detached(sig.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), pk.data()) == 0;
}

// ---------------------------------------------------------------- Ed25519 verification

struct Rfc8032Case {
  const char* seed;
  const char* public_key;
  std::string message;
  const char* signature;
};

// RFC 8032, section 7.1, tests 1 to 3.
const Rfc8032Case kRfc8032Cases[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "\x72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "\xaf\x82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519Verify, AcceptsTheRfc8032Vectors) {
  for (const auto& c : kRfc8032Cases) {
    const auto pk = bytes_of_hex<32>(c.public_key);
    const auto sig = bytes_of_hex<64>(c.signature);
    EXPECT_TRUE(ed25519_verify(c.message, sig, pk)) << c.signature;
    // The vectors are what the signer makes from the seeds.
    EXPECT_EQ(test::public_point_of(test::secret_scalar_of_seed(bytes_of_hex<32>(c.seed).data())), pk);
  }
}

// S + L: the same point when multiplied, but no longer the canonical scalar.
Ed25519Signature with_non_canonical_s(Ed25519Signature sig) {
  // Adds kL to the signature's second half as little-endian numbers, lowest byte first, each
  // byte's overflow carried into the next; a carry out of the top byte is dropped.
  static constexpr uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                     0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    carry += sig[32 + i] + kL[i];
    sig[32 + i] = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
  return sig;
}

TEST(Ed25519Verify, RefusesEveryAlteration) {
  // The second case's one-byte message lets a single changed byte, or one added zero byte, make
  // another message.
  const Rfc8032Case& c = kRfc8032Cases[1];
  const auto pk = bytes_of_hex<32>(c.public_key);
  const auto sig = bytes_of_hex<64>(c.signature);
  // Copies the signature with the low bit of one byte flipped: byte 0 lies in R, byte 40 in S.
  auto flipped = [&](size_t byte) {
    Ed25519Signature s = sig;
    s[byte] ^= 0x01;
    return s;
  };
  struct Refusal {
    const char* name;
    std::string message;
    Ed25519Signature signature;
    Point public_key;
  };
  const Refusal refusals[] = {
      {"wrong message", "\x73", sig, pk},
      {"longer message", std::string("\x72\x00", 2), sig, pk},
      {"R altered", c.message, flipped(0), pk},
      {"S altered", c.message, flipped(40), pk},
      {"S + L", c.message, with_non_canonical_s(sig), pk},
      {"other key", c.message, sig, bytes_of_hex<32>(kRfc8032Cases[0].public_key)},
  };
  for (const auto& r : refusals) EXPECT_FALSE(ed25519_verify(r.message, r.signature, r.public_key)) << r.name;
  // The refusals leave nothing on the thread's OpenSSL error queue for later TLS calls to trip over.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(Ed25519Verify, AcceptsAnIdentityPointAsR) {
  Scalar a{};
  randombytes_buf(a.data(), a.size());
  a[31] &= 0x0f;  // below L
  const Point pk = test::public_point_of(a);
  const std::string message = "a document signed with the neutral nonce point";
  const Ed25519Signature sig = test::sign_with_identity_r(a, message);
  // Stops the test unless the helper really put the identity point in R, since every check after
  // it depends on that.
  ASSERT_EQ(hex_encode(std::span<const uint8_t>(sig).first(32)),
            "0100000000000000000000000000000000000000000000000000000000000000");

  EXPECT_TRUE(ed25519_verify(message, sig, pk));
  // libsodium refuses the small-order R, although [S]B = R + [k]A holds.
  EXPECT_FALSE(sodium_accepts(message, sig, pk));
  // Still a signature over this message only, and its S must stay canonical.
  EXPECT_FALSE(ed25519_verify(message + ".", sig, pk));
  EXPECT_FALSE(ed25519_verify(message, with_non_canonical_s(sig), pk));
}

TEST(Ed25519Verify, AcceptsASmallOrderPublicKey) {
  // With A the identity point, [S]B = R + [k]A holds for R = [r]B and S = r, whatever the message.
  Scalar r{};
  randombytes_buf(r.data(), r.size());
  r[31] &= 0x0f;
  Ed25519Signature sig{};
  const Point big_r = test::public_point_of(r);
  // The signature is R = [r]B in its first half and r itself as S in its second.
  std::copy(big_r.begin(), big_r.end(), sig.begin());
  std::copy(r.begin(), r.end(), sig.begin() + 32);
  // Any message passes with this key, because [k]A adds nothing; libsodium refuses it, and a
  // non-canonical S is still refused.
  EXPECT_TRUE(ed25519_verify("anything", sig, test::kIdentityPoint));
  EXPECT_FALSE(sodium_accepts("anything", sig, test::kIdentityPoint));
  EXPECT_FALSE(ed25519_verify("anything", with_non_canonical_s(sig), test::kIdentityPoint));
}

// ---------------------------------------------------------------- randomness

TEST(RandomBytes, FillsWithFreshBytes) {
  std::array<uint8_t, 32> a{}, b{};
  random_bytes(a);
  random_bytes(b);
  // Two 32-byte draws matching, or one being all zeros, has negligible odds from a working source.
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<uint8_t, 32>{}));
}

TEST(Uuid, IsRandomVersion4InLowerCase) {
  // The version nibble must be 4 and the fourth group must start with 8, 9, a or b, the RFC 4122
  // variant; upper-case hex fails the match.
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
    seen.insert(std::move(id));
  }
  EXPECT_EQ(seen.size(), 200u);
}

// ---------------------------------------------------------------- secrets

TEST(SecretArray, IsWipedWhenReleased) {
  // The object lives in a byte array that outlives it, so its bytes can still be read after the
  // destructor has run.
  alignas(SecretArray<16>) unsigned char storage[sizeof(SecretArray<16>)];
  auto* secret = new (storage) SecretArray<16>();
  for (auto& b : *secret) b = 0xA5;
  secret->~SecretArray();
  for (unsigned char b : storage) EXPECT_EQ(b, 0);
}

TEST(SecretArray, MovingLeavesNothingBehind) {
  SecretArray<8> a;
  for (auto& b : a) b = 7;
  // SecretArray allows copies, so this snapshot keeps the value to compare the moved-to objects
  // against.
  const SecretArray<8> copy = a;
  SecretArray<8> b = std::move(a);
  EXPECT_EQ(b, copy);
  EXPECT_EQ(a, SecretArray<8>{});  // NOLINT: the moved-from value is the point
  SecretArray<8> c;
  c = std::move(b);
  EXPECT_EQ(c, copy);
  EXPECT_EQ(b, SecretArray<8>{});  // NOLINT
  // The comparison walks every byte, so a change in the middle makes them unequal.
  c[3] = 8;
  EXPECT_FALSE(c == copy);
}

TEST(SecretValue, IsWipedWhenReleased) {
  struct HashState {
    uint32_t words[8];
    unsigned char rest[64];
  };
  // The same storage trick as for SecretArray, with a struct shaped like a hash state.
  alignas(SecretValue<HashState>) unsigned char storage[sizeof(SecretValue<HashState>)];
  auto* secret = new (storage) SecretValue<HashState>();
  std::memset(&secret->value, 0xA5, sizeof secret->value);
  secret->~SecretValue();
  for (unsigned char b : storage) EXPECT_EQ(b, 0);
}

TEST(SecretBuffer, SmallAndLargeKeepTheirBytesThroughAMoveAndASharedView) {
  // 5 bytes take the new[] path. 3 << 20 is 3 MiB, at least the 2 MiB threshold, so it takes the
  // mmap path with its aligned start.
  for (size_t size : {size_t{5}, size_t{3} << 20}) {  // the large one in pages of its own
    SecretBuffer buffer(size);
    std::memset(buffer.data(), 'p', size);
    SecretBuffer moved(std::move(buffer));
    // The move leaves the source with no data and size 0, so its destructor has nothing to wipe or
    // free.
    EXPECT_EQ(buffer.size(), 0u);  // NOLINT: the moved-from buffer is the point
    EXPECT_EQ(moved.size(), size);
    std::shared_ptr<const std::string_view> shared = SecretBuffer::share(std::move(moved));
    // The copy keeps the shared buffer alive after the first pointer is reset, and its view must
    // still cover every 'p'.
    const std::shared_ptr<const std::string_view> copy = shared;
    shared.reset();
    ASSERT_EQ(copy->size(), size);
    EXPECT_EQ(copy->find_first_not_of('p'), std::string_view::npos);
  }
}

TEST(SecretBytes, KeepsItsContentThroughGrowthAndMoves) {
  std::string source(100, 's');
  SecretBytes secret(std::move(source));
  EXPECT_TRUE(source.empty());  // NOLINT
  std::string expected(100, 's');
  // When the appends outgrow the capacity, reserve copies into a larger string and wipes the old
  // one; the final view must still be the whole sequence.
  for (int i = 0; i < 50; ++i) {
    const std::string piece = std::to_string(i) + ",";
    secret.append(piece);
    expected += piece;
  }
  EXPECT_EQ(secret.view(), expected);
  SecretBytes moved(std::move(secret));
  EXPECT_EQ(moved.view(), expected);
  EXPECT_TRUE(secret.empty());  // NOLINT
  SecretBytes assigned;
  // Assigning over a secret that already holds "short" wipes those bytes before taking the moved
  // ones.
  assigned.append("short");
  assigned = std::move(moved);
  EXPECT_EQ(assigned.view(), expected);
  EXPECT_TRUE(moved.empty());  // NOLINT
}

TEST(SecureWipe, ClearsAStringWithItsSpareCapacity) {
  std::string text(40, 'k');
  // Shrinking keeps the capacity, so 30 of the 'k's remain beyond size() for the wipe to reach.
  text.resize(10);
  secure_wipe(text);
  EXPECT_TRUE(text.empty());
  text.resize(40);  // the bytes past the old size are the wiped ones, not the old 'k's
  EXPECT_EQ(text, std::string(40, '\0'));
}

}  // namespace
}  // namespace pw
