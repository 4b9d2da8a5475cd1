/*
 * Checks the edu document module end to end. It covers the compact signing bytes, a known-answer
 * file rebuilt by hand with libsodium, the keystream's block formula and inverse property, and the
 * rejection of malformed signatures. It then checks files through DocumentFileTest: writing,
 * reading, recovery by backup and re-signing, foreign keys, and broken contents given as parameter
 * cases. Each file test works on the fixture's `path` with its `keys`. It asserts both the
 * returned result and the bytes left on disk, including whether `backup` exists. The reader and
 * payload-helper tests at the end need no files.
 */
#include "documents/edu_document.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <time.h>

#include <regex>

#include "base/app_dirs.h"
#include "base/debug_log.h"
#include "base/hex.h"
#include "base/test_support.h"
#include "documents/test_support.h"

namespace pw::documents {
namespace {

using testing::seed_from_hex;
using testing::slurp;
using testing::spit;
using testing::TempDir;
using testing::TempHome;

using testing::kSeedHex;
// Built with an explicit length because the first byte is NUL; the const char* constructor would
// stop there and give an empty nonce. Its 16 bytes match the length the writer draws, and its hex
// shows up literally in the known-answer regex.
const std::string kNonce = std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);

// Hashes with libsodium rather than the module's own code, so the expected values below are
// derived independently of the keystream and key derivation under test.
std::string sha256_hex(std::string_view data) {
  unsigned char d[32];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return hex_encode(std::string_view(reinterpret_cast<char*>(d), 32));
}

// Every field holds a non-default value, so the golden bytes and each equality check cover all
// eight payload fields. copy_paste_allowed is the one policy flag set true.
EduDocumentPayload sample_payload() {
  EduDocumentPayload p;
  p.assignment_id = "a1";
  p.assignment_title = "Essay";
  p.assignment_course = "English";
  p.policy_snapshot.copy_paste_allowed = true;
  p.student_name = "Ana";
  p.document.markdown = "Hi";
  p.document.doc_history = {*json::parse(R"({"del":"","ins":"Hi","pos":0,"t":0})")};
  p.document.session_nonce = "00000000-0000-4000-8000-000000000000";
  p.document.created_at = "2024-05-01T08:00:00+00:00";
  p.document.modified_at = "2024-05-01T08:00:00+00:00";
  p.url_history = {UrlVisit{1, "u", true, "s"}};
  p.violations = {PolicyViolationRecord{2, "k", "d"}};
  return p;
}

// Pins the exact message that gets signed. Keys come in json_fields order rather than sorted, with
// no spaces. Changing the order, spacing or escaping here would make every signature already on
// disk fail to verify.
TEST(SignedMessage, GoldenCompactPayload) {
  EXPECT_EQ(payload_signing_bytes(sample_payload()),
            R"({"assignment_id":"a1","assignment_title":"Essay","assignment_course":"English",)"
            R"("policy_snapshot":{"allow_dictation":false,"allow_offline_editing":false,"copy_paste_allowed":true,)"
            R"("export_allowed":false,"images_allowed":false,"require_lockdown":false,)"
            R"("require_permission_to_rejoin":false,"require_fullscreen":false,"show_rubric_to_student":false},)"
            R"("student_name":"Ana","document":{"markdown":"Hi","cursor":0,"mode":"source","theme":null,)"
            R"("undo_changes":[],"undo_index":0,"session_keystrokes":[],)"
            R"("doc_history":[{"del":"","ins":"Hi","pos":0,"t":0}],)"
            R"("session_nonce":"00000000-0000-4000-8000-000000000000",)"
            R"("created_at":"2024-05-01T08:00:00+00:00","modified_at":"2024-05-01T08:00:00+00:00"},)"
            R"("url_history":[{"t":1,"url":"u","allowed":true,"source":"s"}],)"
            R"("violations":[{"t":2,"kind":"k","detail":"d"}]})");
}

// Fixed seed, nonce and payload give fixed file bytes: pins both labels, the keystream, the
// signature and the envelope layout for every build.
TEST(DocumentFileFormat, KnownAnswer) {
  const SigningKey key(seed_from_hex(kSeedHex));
  const EduDocument doc = sign_payload(sample_payload(), key);
  const std::string text = encrypted_document_text(doc, document_key_from_seed(key.seed()), kNonce);

  // Ed25519 signing is deterministic, so a fixed seed and payload always give this signature.
  EXPECT_EQ(doc.signature_hex,
            "14ffffe548878eb3d4b239cc652d164b8e2f633ac3464fa03000a8012d9a7294"
            "e51a7f9211c56fcc231a1a69360e182812fc2bd35106300308d750a66831bd0d");
  // One hash of the whole file pins the nonce, the keystream, the ciphertext and the envelope
  // layout together.
  EXPECT_EQ(sha256_hex(text), "d05550f9ffb3e9caefdd0e71c4d9f88b91ab3e3d2308eeb2f0d7df0db92f8c3d");
  // The writer's single-pass path gives the same bytes, and they are the envelope's indented JSON.
  EXPECT_EQ(sealed_document_text(sample_payload(), key, document_key_from_seed(key.seed()), kNonce), text);
  // Reading the envelope and writing it indented again reproduces the text exactly, so the
  // writer's output is to_indented's layout.
  EXPECT_EQ(json::to_indented(*json::read_text<EncryptedEduDocument>(text)), text);

  // The same bytes, worked out here from first principles.
  const std::regex layout("\\{\n  \"version\": 1,\n  \"format\": \"penwright-edu-doc-encrypted-v1\",\n"
                          "  \"nonce_hex\": \"000102030405060708090a0b0c0d0e0f\",\n"
                          "  \"ciphertext_hex\": \"([0-9a-f]*)\"\n\\}");
  std::smatch m;
  // The regex fixes two-space indentation, field order and lower-case ciphertext hex.
  ASSERT_TRUE(std::regex_match(text, m, layout)) << text;
  const std::string ciphertext = *hex_decode(m[1].str());
  // The decrypted plaintext is the compact EduDocument, and its payload part is exactly the signed
  // message.
  const std::string plaintext = R"({"version":1,"format":"penwright-edu-doc-v1","payload":)" +
                                payload_signing_bytes(sample_payload()) + R"(,"signature_hex":")" +
                                doc.signature_hex + R"("})";
  // The XOR keystream adds no padding or tag, so the ciphertext is exactly as long as the
  // plaintext.
  ASSERT_EQ(ciphertext.size(), plaintext.size());
  const std::string seed = *hex_decode(kSeedHex);
  // The document key is SHA-256 of the key label followed by the seed, worked out here without the
  // key store.
  const std::string doc_key = hex_decode(sha256_hex("penwright-edu-doc-key" + seed)).value();
  for (size_t block = 0; block * 32 < plaintext.size(); ++block) {
    std::string counter(8, '\0');
    // Only the low counter byte is set. That is enough while the plaintext stays under 256 blocks
    // (8192 bytes), which this small sample does.
    counter[0] = static_cast<char>(block);
    const std::string stream = *hex_decode(sha256_hex("penwright-edu-keystream-v1" + doc_key + kNonce + counter));
    // Each ciphertext byte XOR its keystream byte must give back the plaintext byte; a failure
    // reports the byte offset.
    for (size_t k = 0; k < 32 && block * 32 + k < plaintext.size(); ++k)
      ASSERT_EQ(static_cast<char>(ciphertext[block * 32 + k] ^ stream[k]), plaintext[block * 32 + k]) << block * 32 + k;
  }
  unsigned char pk[32], sk[64];
  // Verifies with a key pair libsodium derives from the raw seed, independent of SigningKey and
  // PublicKey.
  crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed.data()));
  const std::string sig = *hex_decode(doc.signature_hex);
  const std::string message = payload_signing_bytes(sample_payload());
  EXPECT_EQ(crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                        reinterpret_cast<const unsigned char*>(message.data()), message.size(), pk),
            0);
}

// Empty input stays empty. 100 bytes are three whole blocks plus 4 bytes. A second application
// restores the input, and with the empty nonce the output differs, so the nonce enters every
// block.
TEST(Keystream, IsItsOwnInverseAndKeepsLength) {
  const DocumentKey key = document_key_from_seed(seed_from_hex(kSeedHex));
  EXPECT_EQ(apply_keystream("", key, kNonce), "");
  const std::string input(100, 'x');  // more than three blocks, the last one cut
  const std::string out = apply_keystream(input, key, kNonce);
  EXPECT_EQ(out.size(), input.size());
  EXPECT_NE(out, input);
  EXPECT_EQ(apply_keystream(out, key, kNonce), input);
  EXPECT_NE(apply_keystream(input, key, ""), out);
}

// Every block is SHA-256(label || key || nonce || le64(index)), whatever hashes it: a file
// written by one build must open in another. Nonces of every length are covered: the counter and
// the hash's padding end the message in one block or spill into a second, and indexes past 255
// use more than one counter byte.
TEST(Keystream, BlocksAreTheHashOfLabelKeyNonceAndIndex) {
  const DocumentKey key = document_key_from_seed(seed_from_hex(kSeedHex));
  // Label and key take 58 bytes, so a message is 66 plus the nonce length. With a 53-byte nonce
  // that is 119 bytes, 55 past a block boundary, and the 9 bytes of padding end it exactly. With
  // 54 bytes it is 120, and the padding spills into another block. A 70-byte nonce crosses a
  // second boundary.
  for (const std::string& nonce : {std::string(kNonce), std::string(), std::string(6, 'n'), std::string(53, 'n'),
                                  std::string(54, 'n'), std::string(70, 'n')}) {
    // These sizes sit on 32-byte block edges. 9000 bytes take 282 blocks, indices 0 to 281, so the
    // counter needs its second byte.
    for (size_t size : {1u, 31u, 32u, 33u, 64u, 1000u, 9000u}) {
      std::string expected(size, '\0');
      for (size_t offset = 0, index = 0; offset < size; offset += 32, ++index) {
        std::string input(kKeystreamLabel);
        input.append(reinterpret_cast<const char*>(key.data()), key.size());
        input += nonce;
        for (int b = 0; b < 8; ++b) input += static_cast<char>(static_cast<uint64_t>(index) >> (8 * b));
        unsigned char block[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(block, reinterpret_cast<const unsigned char*>(input.data()), input.size());
        for (size_t k = 0; k < 32 && offset + k < size; ++k) expected[offset + k] = static_cast<char>(block[k]);
      }
      EXPECT_EQ(hex_encode(apply_keystream(std::string(size, '\0'), key, nonce)), hex_encode(expected))
          << size << " bytes, nonce of " << nonce.size();
    }
  }
}

// The five bad values are odd length (127 digits), 65 bytes, 63 bytes, a non-hex first pair, and
// empty. Each must return false rather than fail.
TEST(Signature, MalformedSignaturesNeverVerify) {
  const SigningKey key(seed_from_hex(kSeedHex));
  EduDocument doc = sign_payload(sample_payload(), key);
  EXPECT_TRUE(verify_document_signature(doc, key.public_key()));
  const std::string good = doc.signature_hex;
  for (const std::string& bad : {good.substr(0, 127), good + "00", good.substr(0, 126), "zz" + good.substr(2), std::string()}) {
    doc.signature_hex = bad;
    EXPECT_FALSE(verify_document_signature(doc, key.public_key())) << bad;
  }
  doc.signature_hex = good;
  // The signature is checked against bytes recomputed from the payload, so editing any field makes
  // a good signature fail.
  doc.payload.student_name = "Bob";
  EXPECT_FALSE(verify_document_signature(doc, key.public_key()));
}

// ---------------------------------------------------------------- files

class DocumentFileTest : public testing::LocalKeyTest {
 protected:
  // Where recovery puts the copy of the fixture's document; tests assert on its presence and its
  // bytes.
  std::filesystem::path backup = tmp.path() / "doc.pwe.invalid-signature-backup";
  // Returns "(loaded)" on success, so an expected error text shows a readable mismatch instead of
  // a crash on error().
  std::string load_error() {
    auto r = load_edu_document(path, keys);
    return r.ok() ? "(loaded)" : r.error();
  }
};

TEST_F(DocumentFileTest, WriteReadVerifyDecrypt) {
  ASSERT_TRUE(write_edu_document(path, sample_payload(), keys).ok());
  auto loaded = load_edu_document(path, keys);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->payload, sample_payload());
  EXPECT_EQ((*loaded)->version, 1u);
  EXPECT_EQ((*loaded)->format, "penwright-edu-doc-v1");
  EXPECT_FALSE(std::filesystem::exists(backup));
  // The written file must have exactly owner read and write, mode 0600.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The written layout is read in place; any other layout of the same envelope reads alike.
TEST_F(DocumentFileTest, EnvelopeInAnotherLayoutOpensAlike) {
  EduDocumentPayload payload = sample_payload();
  // A second history entry, so the record compared after relaying holds more than the sample's
  // one.
  payload.document.doc_history.push_back(json::Value(json::Object{{"del", ""}, {"ins", "b"}, {"pos", 1}, {"t", 9}}));
  ASSERT_TRUE(write_edu_document(path, payload, keys).ok());
  auto written = load_edu_document(path, keys);
  ASSERT_TRUE(written.ok()) << written.error();
  // Re-serialises the same envelope compactly: only the layout changes, not the nonce or the
  // ciphertext.
  spit(path, json::to_compact(*json::read_text<EncryptedEduDocument>(slurp(path))));
  auto relaid = load_edu_document(path, keys);
  ASSERT_TRUE(relaid.ok()) << relaid.error();
  ASSERT_TRUE(written->has_value() && relaid->has_value());
  EXPECT_EQ((*written)->payload, payload);
  EXPECT_EQ(**relaid, **written);
  EXPECT_EQ(json::to_compact(**relaid), json::to_compact(**written));
  EXPECT_FALSE(std::filesystem::exists(backup));
}

TEST_F(DocumentFileTest, EveryWriteDrawsANewNonce) {
  ASSERT_TRUE(write_edu_document(path, sample_payload(), keys).ok());
  const auto first = *json::read_text<EncryptedEduDocument>(slurp(path));
  ASSERT_TRUE(write_edu_document(path, sample_payload(), keys).ok());
  const auto second = *json::read_text<EncryptedEduDocument>(slurp(path));
  // The same payload written twice gets two nonces and so two ciphertexts. The signature inside
  // stays the same because Ed25519 signing is deterministic.
  EXPECT_NE(first.nonce_hex, second.nonce_hex);
  EXPECT_NE(first.ciphertext_hex, second.ciphertext_hex);
  EXPECT_EQ(first.nonce_hex.size(), 32u);
  EXPECT_EQ((*read_edu_document(path, keys))->signature_hex, sign_payload(sample_payload(), local_key()).signature_hex);
}

TEST_F(DocumentFileTest, MissingFileIsNoDocument) {
  auto r = load_edu_document(path, keys);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->has_value());
}

// A regular file used as a folder makes the status check fail with ENOTDIR. That must come back as
// an error, not as a missing document.
TEST_F(DocumentFileTest, StatusErrorIsReportedNotTakenAsNoDocument) {
  spit(tmp.path() / "file", "x");
  auto r = load_edu_document(tmp.path() / "file" / "doc.pwe", keys);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

TEST_F(DocumentFileTest, TamperedSignatureIsBackedUpAndResignedOnce) {
  EduDocument doc = sign_payload(sample_payload(), local_key());
  // Flipping the first digit keeps the hex well formed but makes the signature wrong. The record
  // is still encrypted under the local key, so it decrypts.
  doc.signature_hex[0] = doc.signature_hex[0] == '0' ? '1' : '0';
  const std::string tampered = encrypted_document_text(doc, local_document_key(), kNonce);
  spit(path, tampered);

  auto first = load_edu_document(path, keys);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ((*first)->payload, sample_payload());
  // The backup holds the exact bytes that were on disk, and the rewrite differs from them and now
  // verifies.
  EXPECT_EQ(slurp(backup), tampered);
  const std::string rewritten = slurp(path);
  EXPECT_NE(rewritten, tampered);
  EXPECT_TRUE(load_verified_document(path, keys).ok());

  const std::string log = slurp(tmp.debug_log_file());
  // The resign is logged with both paths quoted.
  EXPECT_NE(log.find("edu_document.resigned path=" + debug_quoted(path.string()) + " backup=" + debug_quoted(backup.string())), std::string::npos)
      << log;

  // Now it verifies: a second load touches nothing.
  std::filesystem::remove(backup);
  // Once the file verifies, loading writes neither a backup nor a new file.
  ASSERT_TRUE(load_edu_document(path, keys).ok());
  EXPECT_FALSE(std::filesystem::exists(backup));
  EXPECT_EQ(slurp(path), rewritten);
}

// A document named up to the file system's limit still gets its backup and its rewrite.
TEST_F(DocumentFileTest, TamperedDocumentWithTheLongestNameIsBackedUpBesideIt) {
  // 251 characters plus ".pwe" make a 255-byte name. Appending the 29-byte backup suffix would
  // give 280, so the backup name must be shortened.
  path = tmp.path() / (std::string(251, 'd') + ".pwe");
  EduDocument doc = sign_payload(sample_payload(), local_key());
  doc.signature_hex[0] = doc.signature_hex[0] == '0' ? '1' : '0';
  const std::string tampered = encrypted_document_text(doc, local_document_key(), kNonce);
  spit(path, tampered);

  auto loaded = load_edu_document(path, keys);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ((*loaded)->payload, sample_payload());
  // The expected backup is found through the same function the loader uses, since its shortened
  // name is not spelled out here.
  const std::filesystem::path long_backup = signature_backup_path(path);
  EXPECT_LE(long_backup.filename().string().size(), 255u);
  EXPECT_EQ(slurp(long_backup), tampered);
  EXPECT_TRUE(load_verified_document(path, keys).ok());
}

// RFC 8032 lets the nonce point R be of small order; such a signature is genuine, so the file is
// used as it lies, with neither backup nor rewrite.
TEST_F(DocumentFileTest, SignatureWithIdentityPointAsRLoadsUntouched) {
  EduDocument doc = sign_payload(sample_payload(), local_key());
  // Builds a signature whose R is the identity point. The first 64 hex digits are R's encoding,
  // and the assertion checks that the secret scalar really belongs to the local key.
  const test::Scalar a = test::secret_scalar_of_seed(seed_from_hex(kSeedHex).data());
  ASSERT_EQ(test::public_point_of(a), local_key().public_key());
  doc.signature_hex = hex_encode(test::sign_with_identity_r(a, payload_signing_bytes(doc.payload)));
  ASSERT_EQ(doc.signature_hex.substr(0, 64), "01" + std::string(62, '0'));
  const std::string text = encrypted_document_text(doc, local_document_key(), kNonce);
  spit(path, text);

  auto r = load_edu_document(path, keys);
  ASSERT_TRUE(r.ok()) << r.error();
  // A genuine small-order-R signature verifies, so the record is returned as stored and the file
  // keeps its bytes.
  EXPECT_EQ(**r, doc);
  EXPECT_EQ(slurp(path), text);
  EXPECT_FALSE(std::filesystem::exists(backup));
  EXPECT_TRUE(load_verified_document(path, keys).ok());
}

TEST_F(DocumentFileTest, FailedBackupLeavesTheOriginalAlone) {
  EduDocument doc = sign_payload(sample_payload(), local_key());
  doc.signature_hex = doc.signature_hex.substr(0, 127);
  const std::string tampered = encrypted_document_text(doc, local_document_key(), kNonce);
  spit(path, tampered);
  // A folder at the backup path makes the copy fail with EISDIR. The error is returned and the
  // tampered file is not rewritten.
  std::filesystem::create_directories(backup);  // the copy cannot be made
  EXPECT_EQ(load_error(), "Is a directory (os error 21)");
  EXPECT_EQ(slurp(path), tampered);
}

TEST_F(DocumentFileTest, SecondRecoveryOverwritesEarlierBackup) {
  spit(backup, "older backup");
  // Signed with a different seed and stored plain, so it parses but fails against the local key.
  EduDocument doc = sign_payload(sample_payload(), SigningKey(seed_from_hex(std::string(64, '1'))));
  const std::string foreign = json::to_indented(doc);  // plain, signed elsewhere
  spit(path, foreign);
  ASSERT_TRUE(load_edu_document(path, keys).ok());
  // The earlier backup is replaced by the foreign text, and the rewrite goes out as an encrypted
  // envelope, not plain.
  EXPECT_EQ(slurp(backup), foreign);
  // The rewrite is encrypted.
  EXPECT_TRUE(json::read_text<EncryptedEduDocument>(slurp(path)).ok());
}

// A plain file that verifies under the local key is returned without being encrypted or rewritten.
TEST_F(DocumentFileTest, PlainDocumentWithLocalSignatureStaysPlain) {
  const std::string plain = json::to_indented(sign_payload(sample_payload(), local_key()));
  spit(path, plain);
  auto r = load_edu_document(path, keys);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)->payload, sample_payload());
  EXPECT_EQ(slurp(path), plain);
}

TEST_F(DocumentFileTest, UnknownPayloadKeyIsDroppedByTheRewrite) {
  // Signed by a writer that knew one more key: the reader drops it, so the signature no longer
  // matches, and the rewrite carries only the known fields.
  std::string message = payload_signing_bytes(sample_payload());
  // Inserted right after the opening brace. The signature covers the extra key, but the reader's
  // recomputed signing bytes lack it, so verification fails and recovery runs.
  message.insert(1, R"("extra":[1,{"x":2}],)");
  const Signature sig = local_key().sign(message);
  const std::string plain = R"({"version":1,"format":"penwright-edu-doc-v1","payload":)" + message +
                            R"(,"signature_hex":")" + hex_encode(std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size())) +
                            R"("})";
  spit(path, plain);
  auto r = load_edu_document(path, keys);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)->payload, sample_payload());
  EXPECT_EQ(slurp(backup), plain);
  EXPECT_TRUE(load_verified_document(path, keys).ok());
}

// Another key store derives another document key, so decryption here yields bytes that do not
// parse. Only a record that decrypts and then fails its signature is backed up, so the file stays
// as it was.
TEST_F(DocumentFileTest, DocumentOfAnotherComputerCannotBeDecrypted) {
  TempDir other_home;
  KeyStore other([&]() -> Result<std::filesystem::path> { return other_home.path(); });
  ASSERT_TRUE(write_edu_document(path, sample_payload(), other).ok());
  const std::string before = slurp(path);
  const std::string error = load_error();
  EXPECT_EQ(error.rfind("Invalid decrypted edu document: ", 0), 0u) << error;
  EXPECT_EQ(slurp(path), before);
  EXPECT_FALSE(std::filesystem::exists(backup));
}

TEST_F(DocumentFileTest, VersionsAreNotExamined) {
  EduDocument doc = sign_payload(sample_payload(), local_key());
  // The inner version is 2 and the envelope's is raised to the u32 maximum. Both are accepted, and
  // the result carries the inner value.
  doc.version = 2;
  std::string text = encrypted_document_text(doc, local_document_key(), kNonce);
  // 12 is the length of the replaced text, `"version": 1`.
  text.replace(text.find("\"version\": 1"), 12, "\"version\": 4294967295");
  spit(path, text);
  auto r = load_edu_document(path, keys);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)->version, 2u);
}

// Neither the writer's nonce length nor a non-empty nonce is required when reading.
TEST_F(DocumentFileTest, EmptyNonceIsAccepted) {
  spit(path, encrypted_document_text(sign_payload(sample_payload(), local_key()), local_document_key(), ""));
  auto r = load_edu_document(path, keys);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)->payload, sample_payload());
}

TEST_F(DocumentFileTest, KeyStoreFailureWhileVerifyingPlainDocument) {
  spit(path, json::to_indented(sign_payload(sample_payload(), local_key())));
  // A 63-digit key file breaks the key store. The plain path needs only the verifying key, so its
  // error gets the "Failed to load verifying key: " prefix. The encrypted path and the writer fail
  // first on key derivation and return the bare text.
  spit(key_folder / "signing-key.hex", kSeedHex.substr(0, 63));
  KeyStore broken([this]() -> Result<std::filesystem::path> { return key_folder; });
  auto r = load_edu_document(path, broken);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to load verifying key: Odd number of digits");
  spit(path, encrypted_document_text(sign_payload(sample_payload(), local_key()), local_document_key(), kNonce));
  EXPECT_EQ(load_edu_document(path, broken).error(), "Odd number of digits");
  EXPECT_EQ(write_edu_document(path, sample_payload(), broken).error(), "Odd number of digits");
}

// One broken file: its content and the exact error that loading it must give.
struct BrokenFileCase {
  const char* name;
  std::string content;
  std::string error;
  // Its name, in listings and failure messages, rather than its bytes.
  friend void PrintTo(const BrokenFileCase& c, std::ostream* os) { *os << c.name; }
};

class BrokenFiles : public DocumentFileTest, public ::testing::WithParamInterface<BrokenFileCase> {};

// Every broken file is reported as an error and left untouched, with no backup.
TEST_P(BrokenFiles, GiveTheirTexts) {
  spit(path, GetParam().content);
  EXPECT_EQ(load_error(), GetParam().error);
  EXPECT_EQ(slurp(path), GetParam().content);
  EXPECT_FALSE(std::filesystem::exists(backup));
}

// When the text is not a readable envelope, it is read as a plain EduDocument and that reader's
// error is reported. That is why a missing ciphertext complains about `payload`, and an
// envelope-shaped text whose version overflows u32 gives the plain reader's message.
INSTANTIATE_TEST_SUITE_P(
    Contents, BrokenFiles,
    ::testing::Values(
        BrokenFileCase{"Empty", "", "Invalid edu document: EOF while parsing a value at line 1 column 0"},
        BrokenFileCase{"NotUtf8", "\xFF", "stream did not contain valid UTF-8"},
        BrokenFileCase{"EnvelopeWithoutCiphertext",
                       "{\n  \"version\": 1,\n  \"format\": \"penwright-edu-doc-encrypted-v1\",\n  \"nonce_hex\": \"00\"\n}",
                       "Invalid edu document: missing field `payload` at line 5 column 1"},
        BrokenFileCase{"OtherEnvelopeFormat",
                       R"({"version":1,"format":"x","nonce_hex":"","ciphertext_hex":""})",
                       "Unsupported edu encrypted document format: x"},
        // Laid out as written: read in place, with the same texts as the reader gives.
        BrokenFileCase{"OtherEnvelopeFormatAsWritten",
                       "{\n  \"version\": 1,\n  \"format\": \"x\",\n  \"nonce_hex\": \"\",\n  \"ciphertext_hex\": \"\"\n}",
                       "Unsupported edu encrypted document format: x"},
        BrokenFileCase{"BadCiphertextAsWritten",
                       "{\n  \"version\": 1,\n  \"format\": \"penwright-edu-doc-encrypted-v1\",\n  \"nonce_hex\": \"\",\n"
                       "  \"ciphertext_hex\": \"0z\"\n}",
                       "Invalid character 'z' at position 1"},
        BrokenFileCase{"EscapedCiphertextAsWritten",
                       "{\n  \"version\": 1,\n  \"format\": \"penwright-edu-doc-encrypted-v1\",\n  \"nonce_hex\": \"\",\n"
                       "  \"ciphertext_hex\": \"\\u0030z\"\n}",
                       "Invalid character 'z' at position 1"},
        BrokenFileCase{"OddNonce", R"({"version":1,"format":"penwright-edu-doc-encrypted-v1","nonce_hex":"0","ciphertext_hex":""})",
                       "Odd number of digits"},
        BrokenFileCase{"BadCiphertext",
                       R"({"version":1,"format":"penwright-edu-doc-encrypted-v1","nonce_hex":"","ciphertext_hex":"0z"})",
                       "Invalid character 'z' at position 1"},
        BrokenFileCase{"EmptyCiphertext",
                       R"({"version":1,"format":"penwright-edu-doc-encrypted-v1","nonce_hex":"","ciphertext_hex":""})",
                       "Invalid decrypted edu document: EOF while parsing a value at line 1 column 0"},
        BrokenFileCase{"NegativeVersion", R"({"version":-1,"format":"x","payload":{},"signature_hex":""})",
                       "Invalid edu document: invalid value: integer `-1`, expected u32 at line 1 column 13"},
        BrokenFileCase{"VersionTooLarge",
                       R"({"version":4294967296,"format":"penwright-edu-doc-encrypted-v1","nonce_hex":"","ciphertext_hex":""})",
                       "Invalid edu document: invalid value: integer `4294967296`, expected u32 at line 1 column 21"}),
    [](const ::testing::TestParamInfo<BrokenFileCase>& param_info) { return std::string(param_info.param.name); });

// The inner format is checked whether the record is stored plain or encrypted.
TEST_F(DocumentFileTest, PlainDocumentOfAnotherFormat) {
  EduDocument doc = sign_payload(sample_payload(), local_key());
  doc.format = "penwright-edu-doc-v2";
  spit(path, json::to_indented(doc));
  EXPECT_EQ(load_error(), "Unsupported edu document format: penwright-edu-doc-v2");
  spit(path, encrypted_document_text(doc, local_document_key(), kNonce));
  EXPECT_EQ(load_error(), "Unsupported edu document format: penwright-edu-doc-v2");
}

TEST(BackupPath, ReplacesTheExtension) {
  // Any extension, or none, is replaced by ".pwe" before the suffix is added.
  EXPECT_EQ(signature_backup_path("/d/x.pwe"), "/d/x.pwe.invalid-signature-backup");
  EXPECT_EQ(signature_backup_path("/d/x.json"), "/d/x.pwe.invalid-signature-backup");
  EXPECT_EQ(signature_backup_path("/d/x"), "/d/x.pwe.invalid-signature-backup");
  // Too long a name for the suffix: cut, and kept apart by a hash of the whole stem.
  const std::string stem(251, 'x');
  const auto first = signature_backup_path("/d/" + stem + ".pwe");
  // The stems differ only in their last character, which the cut removes. The hash of the whole
  // stem is what keeps the two backup names apart.
  const auto second = signature_backup_path("/d/" + stem.substr(0, 250) + "y.pwe");
  for (const auto& p : {first, second}) {
    EXPECT_EQ(p.parent_path(), "/d");
    EXPECT_LE(p.filename().string().size(), 255u);
    EXPECT_TRUE(p.filename().string().ends_with(".pwe.invalid-signature-backup"));
  }
  EXPECT_NE(first, second);
}

TEST(Readers, ArrayFormsAndDefaults) {
  // A positional array is accepted: the six required fields present and the two defaulted ones
  // left empty. An empty policy object reads as the default policy.
  auto payload = json::read_bytes<EduDocumentPayload>(
      R"(["a","t","c",{},"s",{"markdown":"","cursor":0,"created_at":"","modified_at":""}])");
  ASSERT_TRUE(payload.ok()) << payload.error();
  EXPECT_TRUE(payload->url_history.empty() && payload->violations.empty());
  // Five elements are too few, since only the last two have defaults.
  EXPECT_EQ(json::read_bytes<EduDocumentPayload>(R"(["a","t","c",{},"s"])").error(),
            "invalid length 5, expected struct EduDocumentPayload with 8 elements at line 1 column 20");
  EXPECT_EQ(json::read_bytes<EduDocument>("[1]").error(),
            "invalid length 1, expected struct EduDocument with 4 elements at line 1 column 3");
  EXPECT_EQ(json::read_text<EncryptedEduDocument>("true").error(),
            "invalid type: boolean `true`, expected struct EncryptedEduDocument at line 1 column 4");
  EXPECT_EQ(invalid_decrypted_document_error("x"), "Invalid decrypted edu document: x");
}

TEST(Readers, PayloadKeysMatchExactly) {
  const char* keys[] = {"assignment_id", "assignment_title", "assignment_course", "policy_snapshot",
                        "student_name",  "document",         "url_history",       "violations"};
  // Positions follow json_fields order. The near misses below test case, trailing space, another
  // struct's key and a longer word.
  for (size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(match_edu_document_payload_key(keys[i]), i) << keys[i];
  for (const char* other : {"", "Document", "document ", "signature_hex", "violationsx"})
    EXPECT_FALSE(match_edu_document_payload_key(other).has_value()) << other;
}

// ---------------------------------------------------------------- payload helpers

struct SeedCase {
  const char* name;
  std::string starter;
  std::string markdown;
  bool has_history;
  std::string expected;
  // Its name, in listings and failure messages, rather than its bytes.
  friend void PrintTo(const SeedCase& c, std::ostream* os) { *os << c.name; }
};

class SeedBlank : public ::testing::TestWithParam<SeedCase> {};

// Only markdown may change: modified_at and the history stay as they were, whatever the case.
TEST_P(SeedBlank, FillsOnlyBlankDocumentsWithoutHistory) {
  const SeedCase& c = GetParam();
  records::Assignment assignment;
  assignment.starter_document = c.starter;
  EduDocumentPayload p = sample_payload();
  p.document.markdown = c.markdown;
  if (!c.has_history) p.document.doc_history.clear();
  const std::string modified = p.document.modified_at;
  EduDocumentPayload out = seed_blank_document(assignment, p);
  EXPECT_EQ(out.document.markdown, c.expected);
  EXPECT_EQ(out.document.modified_at, modified);
  EXPECT_EQ(out.document.doc_history, p.document.doc_history);
}

// The blank case mixes ASCII white space with a non-ASCII sequence and still counts as blank. Any
// history keeps a blank text. A starter that is itself only white space still replaces a blank
// text.
INSTANTIATE_TEST_SUITE_P(
    Cases, SeedBlank,
    ::testing::Values(SeedCase{"BlankGetsStarter", "Intro", "  \n\t\xE2\x80\x83 \n", false, "Intro"},
                      SeedCase{"EmptyGetsStarter", "Intro", "", false, "Intro"},
                      SeedCase{"HistoryKeepsBlank", "Intro", "  ", true, "  "},
                      SeedCase{"EmptyStarterChangesNothing", "", "", false, ""},
                      SeedCase{"SpaceStarter", " ", "\n", false, " "},
                      SeedCase{"TextIsKept", "Intro", "mine", false, "mine"}),
    [](const ::testing::TestParamInfo<SeedCase>& param_info) { return std::string(param_info.param.name); });

TEST(TouchModifiedAt, UsesLocalTimeWithOffset) {
  EduDocumentPayload p = sample_payload();
  {
    // POSIX zone offsets are west-positive, so this zone is UTC+05:30 and the stamp must end in
    // "+05:30".
    testing::ScopedEnv tz("TZ", "XST-05:30");
    ::tzset();
    touch_modified_at(p);
  }
  ::tzset();  // later tests run in the zone the run started with
  // Fractional seconds may be absent or have 3, 6 or 9 digits.
  EXPECT_TRUE(std::regex_match(p.document.modified_at,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+05:30)")))
      << p.document.modified_at;
  // touch_modified_at leaves created_at as it was.
  EXPECT_EQ(p.document.created_at, "2024-05-01T08:00:00+00:00");
}

}  // namespace
}  // namespace pw::documents
