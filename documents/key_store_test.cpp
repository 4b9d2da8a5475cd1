/*
 * Tests for the signing-key store, Ed25519 signing and the hex helpers, run against real files.
 * Each KeyStoreTest gets a fresh temporary folder and a store that asks a lambda for
 * "config/penwright" inside it on every use. Tests plant or damage files with spit, read them back
 * with slurp, and compare keys, file bytes, permission bits and exact error texts. A failure must
 * leave the seed file byte-identical and cache nothing, so a later call can succeed.
 */
#include "documents/key_store.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

#include "base/hex.h"
#include "documents/test_support.h"

namespace pw::documents {
namespace {

using testing::seed_from_hex;
using testing::slurp;
using testing::spit;
using testing::TempDir;

// 32 bytes counting up from 00, as 64 lower-case digits; the damaged-file cases are cut from it,
// e.g. substr(0, 62) is 31 bytes.
const std::string kSeedHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

std::string hex_of(std::span<const uint8_t> a) { return hex_encode(a); }

// The stat result is not checked: a missing path leaves st zeroed and reads as mode 0, so a mode
// expectation fails rather than passing.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Masking with 0777 drops the file type and the setuid, setgid and sticky bits, so results
  // compare directly with 0700 or 0600.
  return st.st_mode & 0777;
}

class KeyStoreTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // Declared after tmp, so tmp.path() already exists when this initialiser runs.
  std::filesystem::path folder = tmp.path() / "config" / "penwright";
  // The lambda reads folder at call time, so a test that changes or deletes the folder affects the
  // next call of this store.
  KeyStore store{[this]() -> Result<std::filesystem::path> { return folder; }};
  std::filesystem::path seed_path() const { return folder / "signing-key.hex"; }
  std::filesystem::path pub_path() const { return folder / "pubkey.hex"; }
};

TEST_F(KeyStoreTest, FirstUseCreatesPrivateSeedAndPublicKeyFiles) {
  auto key = store.get_signing_key();
  ASSERT_TRUE(key.ok()) << key.error();
  const std::string seed_text = slurp(seed_path());
  EXPECT_EQ(seed_text, hex_of(key->seed()));  // 64 lower-case digits, nothing around them
  EXPECT_EQ(seed_text.size(), 64u);
  EXPECT_EQ(slurp(pub_path()), hex_of(key->public_key()));
  // 0700 comes from ensure_folder tightening the folder through the checked descriptor; both files
  // are written with mode 0600.
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(seed_path()), 0600u);
  EXPECT_EQ(mode_of(pub_path()), 0600u);

  // A later process loads the same key.
  KeyStore next([this]() -> Result<std::filesystem::path> { return folder; });
  auto again = next.get_signing_key();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->seed(), key->seed());
}

TEST_F(KeyStoreTest, CachedKeyIgnoresLaterFileChanges) {
  auto first = store.get_signing_key();
  ASSERT_TRUE(first.ok());
  // The cache is filled, so the next call returns without looking at the disk and recreates
  // nothing.
  std::filesystem::remove_all(folder);
  auto second = store.get_signing_key();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->seed(), first->seed());
  EXPECT_FALSE(std::filesystem::exists(seed_path()));  // no file touched
}

// A seed file without pubkey.hex takes the load path: the seed is adopted and the public-key file
// is written from it.
TEST_F(KeyStoreTest, LoadingRewritesMissingPublicKey) {
  std::filesystem::create_directories(folder);
  spit(seed_path(), kSeedHex);
  auto key = store.get_signing_key();
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(hex_of(key->seed()), kSeedHex);
  unsigned char pk[32], sk[64];
  Seed seed = seed_from_hex(kSeedHex);
  // The expected public key is derived here with libsodium, independently of SigningKey.
  crypto_sign_seed_keypair(pk, sk, seed.data());
  EXPECT_EQ(slurp(pub_path()), hex_encode(std::string_view(reinterpret_cast<char*>(pk), 32)));
  EXPECT_EQ(slurp(seed_path()), kSeedHex);
}

struct SeedFileCase {
  const char* name;
  std::string content;
  std::string expected_error;  // empty: loads kSeedHex
  // Its name, in listings and failure messages, rather than its bytes.
  friend void PrintTo(const SeedFileCase& c, std::ostream* os) { *os << c.name; }
};

// Each parameter runs in the same fixture, with its own fresh folder.
class SeedFileTable : public KeyStoreTest, public ::testing::WithParamInterface<SeedFileCase> {};

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST_P(SeedFileTable, LoadsOrFailsLeavingFileUntouched) {
  const SeedFileCase& c = GetParam();
  std::filesystem::create_directories(folder);
  spit(seed_path(), c.content);
  // The second attempt shows a failure was not cached: the file is read and rejected again, still
  // not replaced.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto key = store.get_signing_key();
    if (c.expected_error.empty()) {
      ASSERT_TRUE(key.ok()) << key.error();
      EXPECT_EQ(hex_of(key->seed()), kSeedHex);
    } else {
      ASSERT_FALSE(key.ok());
      EXPECT_EQ(key.error(), c.expected_error);
      // derive_document_key goes through get_signing_key, so it reports the same text.
      auto doc_key = store.derive_document_key();
      ASSERT_FALSE(doc_key.ok());
      EXPECT_EQ(doc_key.error(), c.expected_error);
      // pubkey.hex is written only after a seed loads, so a rejected seed leaves none.
      EXPECT_FALSE(std::filesystem::exists(pub_path()));
    }
    EXPECT_EQ(slurp(seed_path()), c.content);  // byte-identical, never replaced
  }
}

// Surrounding ASCII and multi-byte Unicode white space is trimmed. 62 and 66 digits decode to 31
// and 33 bytes, and the empty file to 0, so all three are the wrong length. 63 digits fail the
// odd-count check, which comes first. Positions are zero-based: the g replaces digit 5. An inner
// blank is not trimmed and fails at digit 10. The invalid leading byte is refused with an error
// text that is not a hex one.
INSTANTIATE_TEST_SUITE_P(
    Contents, SeedFileTable,
    ::testing::Values(SeedFileCase{"Plain", kSeedHex, ""}, SeedFileCase{"TrailingLineEnd", kSeedHex + "\n", ""},
                      SeedFileCase{"SurroundingBlanks", "  \t" + kSeedHex + " \r\n", ""},
                      SeedFileCase{"UnicodeSpaces", "\xE3\x80\x80" + kSeedHex + "\xC2\xA0", ""},
                      SeedFileCase{"UpperCase", upper(kSeedHex), ""},
                      SeedFileCase{"Empty", "", "Signing key has wrong length"},
                      SeedFileCase{"OnlyWhiteSpace", " \n\t ", "Signing key has wrong length"},
                      SeedFileCase{"SixtyTwoDigits", kSeedHex.substr(0, 62), "Signing key has wrong length"},
                      SeedFileCase{"SixtySixDigits", kSeedHex + "ab", "Signing key has wrong length"},
                      SeedFileCase{"SixtyThreeDigits", kSeedHex.substr(0, 63), "Odd number of digits"},
                      SeedFileCase{"LetterGAtPositionFive", "00000g" + kSeedHex.substr(6),
                                   "Invalid character 'g' at position 5"},
                      SeedFileCase{"InnerBlank", kSeedHex.substr(0, 10) + " " + kSeedHex.substr(11),
                                   "Invalid character ' ' at position 10"},
                      SeedFileCase{"NotUtf8", "\xFF" + kSeedHex.substr(1), "stream did not contain valid UTF-8"}),
    [](const ::testing::TestParamInfo<SeedFileCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(KeyStoreTest, UnreadableSeedPathIsAnErrorNotANewKey) {
  // stat succeeds on the directory, so the load goes on to read it and reports that error instead
  // of taking the missing-file branch and creating a key.
  std::filesystem::create_directories(seed_path());  // a folder where the file should be
  auto key = store.get_signing_key();
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(seed_path()));
}

TEST_F(KeyStoreTest, StatusErrorOtherThanNotFoundIsReported) {
  std::filesystem::create_directories(folder.parent_path());
  // Opening a file with O_DIRECTORY gives ENOTDIR; lstat shows no link, so the OS error text is
  // returned.
  spit(folder, "a file where the key folder should be");
  auto loaded = store.load_signing_key();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "Not a directory (os error 20)");
  EXPECT_FALSE(store.get_signing_key().ok());
}

TEST(KeyStoreWithoutAFolder, EveryUseFailsWithTheReason) {
  // No folder at all: the stored error is handed back by every call unchanged.
  KeyStore store(Result<std::filesystem::path>(error("no per-user folder for the signing key: no home")));
  EXPECT_EQ(store.get_signing_key().error(), "no per-user folder for the signing key: no home");
  EXPECT_EQ(store.derive_document_key().error(), "no per-user folder for the signing key: no home");
}

// With no folder, check_own_folder answers false for ENOENT, and the stat of the seed path also
// gives ENOENT, so the answer is an empty optional, not an error.
TEST_F(KeyStoreTest, MissingSeedFileIsNoKey) {
  auto loaded = store.load_signing_key();
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_FALSE(loaded->has_value());
}

// create_new_file reports the existing file, so the store loads that seed instead of writing its
// random one.
TEST_F(KeyStoreTest, CreateNeverOverwritesAnExistingSeed) {
  std::filesystem::create_directories(folder);
  spit(seed_path(), kSeedHex);
  auto key = store.create_signing_key();
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(hex_of(key->seed()), kSeedHex);
  EXPECT_EQ(slurp(seed_path()), kSeedHex);
}

// The folder error returns before fill_cache, so the second call resolves the folder afresh and
// creates the key.
TEST_F(KeyStoreTest, FolderFailureCachesNothingAndNextCallRetries) {
  bool broken = true;
  KeyStore flaky([&]() -> Result<std::filesystem::path> {
    if (broken) return error("no per-user folder for the signing key: the user's home folder cannot be found");
    return folder;
  });
  auto failed = flaky.get_signing_key();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no per-user folder for the signing key: the user's home folder cannot be found");
  broken = false;
  auto key = flaky.get_signing_key();
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(slurp(seed_path()), hex_of(key->seed()));
}

TEST_F(KeyStoreTest, PublicKeyWriteFailureDoesNotFailCreation) {
  // With a directory at that name the public-key write fails, which is only logged; the seed and
  // the cache are kept.
  std::filesystem::create_directories(pub_path());  // rename over a folder fails
  auto key = store.get_signing_key();
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(slurp(seed_path()), hex_of(key->seed()));
  auto doc_key = store.derive_document_key();
  EXPECT_TRUE(doc_key.ok());
}

// A folder another account owns is not the user's alone: no key is made there, none is read, and
// its mode stays. Giving a folder to another account takes root.
TEST_F(KeyStoreTest, AFolderOfAnotherUserHoldsNoKeyAndKeepsItsMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the folder to another account";
  std::filesystem::create_directories(folder);
  // 02775 adds setgid and group write; the final check shows the refusal came before any fchmod.
  ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);  // nobody
  const std::string refused = "The signing key folder " + folder.string() +
                              " belongs to another user; the key is kept only in a folder of your own.";
  auto key = store.get_signing_key();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), refused);
  // The ownership check runs before the seed is statted, so the planted seed is never read.
  spit(seed_path(), kSeedHex);  // one put there by its owner is not taken either
  auto again = store.get_signing_key();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), refused);
  EXPECT_FALSE(store.derive_document_key());
  EXPECT_FALSE(std::filesystem::exists(pub_path()));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02775u);
}

TEST_F(KeyStoreTest, DocumentKeyIsSha256OfLabelAndSeed) {
  std::filesystem::create_directories(folder);
  spit(seed_path(), kSeedHex);
  auto a = store.derive_document_key();
  // The second call is served from the cache; both must equal SHA-256 of the label followed by the
  // 32 raw seed bytes.
  auto b = store.derive_document_key();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
  std::string input = std::string(kDocumentKeyLabel) + *hex_decode(kSeedHex);
  unsigned char digest[32];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  EXPECT_EQ(hex_of(*a), hex_encode(std::string_view(reinterpret_cast<char*>(digest), 32)));
  Seed other = seed_from_hex(kSeedHex);
  // Flipping one bit of the seed must change the document key.
  other[0] ^= 1;
  EXPECT_NE(document_key_from_seed(other), *a);
}

TEST_F(KeyStoreTest, ConcurrentFirstUsesAgreeOnOneKey) {
  std::vector<std::thread> threads;
  // The eight threads race to first use; the mutex and the second cache check give every
  // successful thread the seed that was written.
  std::vector<Seed> seeds(8);
  for (size_t i = 0; i < seeds.size(); ++i)
    threads.emplace_back([&, i] {
      auto key = store.get_signing_key();
      // A failed call leaves its slot all-zero, which cannot match the file's 64 digits.
      if (key.ok()) seeds[i] = key->seed();
    });
  for (auto& t : threads) t.join();
  for (const Seed& s : seeds) EXPECT_EQ(hex_of(s), slurp(seed_path()));
}

TEST(SigningKeyTest, SignsPerRfc8032) {
  // RFC 8032, section 7.1, test 1: empty message.
  Seed seed = seed_from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  SigningKey key(seed);
  EXPECT_EQ(hex_of(key.public_key()), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  Signature sig = key.sign("");
  EXPECT_EQ(hex_encode(std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size())),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(verify_signature("", sig, key.public_key()));
  // The same signature over a different message must not verify.
  EXPECT_FALSE(verify_signature("x", sig, key.public_key()));
}

TEST(HexTest, EncodesLowerCaseAndDecodesBothCases) {
  EXPECT_EQ(hex_encode(std::string("\x00\xAB\xff", 3)), "00abff");
  EXPECT_EQ(*hex_decode("00ABff"), std::string("\x00\xAB\xff", 3));
  EXPECT_EQ(*hex_decode(""), "");
  EXPECT_EQ(hex_decode("abc").error(), "Odd number of digits");
  EXPECT_EQ(hex_decode("0x").error(), "Invalid character 'x' at position 1");
  // A quote in the input is shown escaped inside the quoted literal.
  EXPECT_EQ(hex_decode("'0").error(), "Invalid character '\\'' at position 0");
  EXPECT_EQ(hex_decode("0\n").error(), "Invalid character '\\n' at position 1");
}

}  // namespace
}  // namespace pw::documents
