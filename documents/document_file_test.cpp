// The ways a document file is opened quickly give what the general reader and the verification
// of a record written anew give, for files as written and for every way a file can differ.
#include "documents/document_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <random>

#include "base/fs.h"
#include "base/hex.h"
#include "documents/edu_document.h"
#include "documents/hex_digits.h"
#include "documents/test_support.h"

namespace pw::documents {
namespace {

using testing::seed_from_hex;
using testing::slurp;
using testing::spit;
using testing::TempDir;
using testing::TempHome;

using testing::kSeedHex;
// A fixed 16-byte nonce that sealed uses unless another is passed; the length is given explicitly
// because the bytes include NUL, which would end a C string at the first byte.
const std::string kNonce = std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);

// Lets decode_hex_digits write straight into a std::string's storage, which must already hold as
// many bytes as the digits decode to.
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// ---------------------------------------------------------------- hex digits

TEST(HexDigits, DecodeAsTheGeneralDecoder) {
  // A fixed seed draws the same digit strings on every run, so a failing case can be reproduced.
  std::mt19937 random(7);
  // Both cases of the letters are drawn, so mixed-case input is checked against hex_decode as
  // well.
  const std::string digits = "0123456789abcdefABCDEF";
  // Lengths around the 32 bytes decoded at once, and longer runs with a short rest.
  for (size_t size : {0u, 1u, 15u, 16u, 31u, 32u, 33u, 63u, 64u, 65u, 100u, 257u}) {
    // Two digits per output byte; size 0 gives an empty string, which must decode to nothing and
    // succeed.
    std::string hex(2 * size, '0');
    for (char& c : hex) c = digits[random() % digits.size()];
    std::string out(size, '\0');
    ASSERT_TRUE(decode_hex_digits(hex, bytes_of(out))) << hex;
    EXPECT_EQ(out, *hex_decode(hex)) << hex;
    // An empty string has no position to damage, and hex.size() - 1 would wrap below zero.
    if (size == 0) continue;
    // Any byte that is no digit, first, in the middle or last, fails the whole.
    for (int b = 0; b < 256; ++b) {
      const char bad = static_cast<char>(b);
      // Skips exactly the bytes hex_value accepts, leaving every other byte value of the 256, NUL
      // and bytes above 0x7F included.
      if (hex_value(bad) >= 0) continue;
      // For size 1 the middle and last positions coincide: hex.size() is 2, so both hex.size() / 2
      // and hex.size() - 1 are 1.
      for (size_t at : {size_t{0}, hex.size() / 2, hex.size() - 1}) {
        std::string damaged = hex;
        damaged[at] = bad;
        // out is reused; only the false result is checked, not what was written before the bad
        // digit.
        EXPECT_FALSE(decode_hex_digits(damaged, bytes_of(out))) << size << " bytes, byte " << b << " at " << at;
      }
    }
  }
}

// ---------------------------------------------------------------- files

EduDocumentPayload payload_with_text(std::string markdown) {
  // A fixed payload whose history holds one entry with absolute_wall_ms and an insert with a quote
  // and a two-byte letter, so escaping shows in the written JSON.
  EduDocumentPayload p;
  p.assignment_id = "a1";
  p.assignment_title = "Essay";
  p.assignment_course = "English";
  p.student_name = "Ana";
  p.document.markdown = std::move(markdown);
  p.document.doc_history = {*json::parse(R"({"del":"","ins":"Hi","pos":0,"t":0})"),
                            *json::parse(R"({"absolute_wall_ms":5,"del":"H","ins":"\"é","pos":1,"t":7})")};
  p.document.session_nonce = "00000000-0000-4000-8000-000000000000";
  p.document.created_at = "2024-05-01T08:00:00+00:00";
  p.document.modified_at = "2024-05-01T08:00:00+00:00";
  p.url_history = {UrlVisit{1, "u", true, "s"}};
  return p;
}

// Text that is long enough for a plaintext of several MiB, with characters that are escaped.
std::string long_text() {
  // One line with quotes and two-byte UTF-8 letters, repeated until the text reaches 2,600,000
  // bytes, so the escaped plaintext and its hex run far past one 256 KiB chunk.
  std::string text;
  while (text.size() < 2'600'000) text += "A \"quoted\" line of the essay, \xC3\xA9t\xC3\xA9.\n";
  return text;
}

class OpenedFileTest : public testing::LocalKeyTest {
 protected:
  // The file's text as write_edu_document leaves it.
  std::string written(const EduDocumentPayload& payload) {
    // Writes with the fixture's own keys and hands back the bytes, so a case can alter them before
    // spit puts them back at path.
    EXPECT_TRUE(write_edu_document(path, payload, keys).ok());
    return slurp(path);
  }
  // An envelope in the written layout around any plaintext.
  std::string sealed(std::string_view plaintext, std::string_view nonce = kNonce) {
    // Lays out the envelope from the same constants the quick reader matches, so any plaintext,
    // even one write_edu_document would never produce, can be sealed with the local document key.
    return std::string(kWrittenHead) + hex_encode(nonce) + std::string(kWrittenMiddle) +
           hex_encode(apply_keystream(plaintext, local_document_key(), nonce)) + std::string(kWrittenTail);
  }
  // The general reader: the whole text, then the envelope or the plain record.
  Result<EduDocument> read_in_full() {
    // The whole text is read first, the route the quick reader must agree with; a read error is
    // passed on unchanged.
    auto text = read_text_file(path);
    if (!text) return std::move(text).take_error();
    return read_edu_document_text(*text, keys);
  }
};

// Where a file's ciphertext digits begin and end.
size_t ciphertext_start(const std::string& text) {
  // The digits start right after kWrittenMiddle; only called on texts that still contain it.
  return text.find(kWrittenMiddle) + kWrittenMiddle.size();
}
// Counted from the end, so this holds only while the text still ends with kWrittenTail.
size_t ciphertext_end(const std::string& text) { return text.size() - kWrittenTail.size(); }

// One file content and whether read_written_file should take it; content receives this computer's
// written file and the same payload written with another key store.
struct FileCase {
  const char* name;
  bool large;  // a plaintext of several MiB: read in many pieces, into a buffer of its own pages
  bool read_as_written;  // whether the quick path takes it
  std::function<std::string(const std::string& written, const std::string& other_computers)> content;
};

// Overwrites one byte and keeps the length, so the size checks in read_written_file still pass and
// only the decoding can catch the byte.
std::string with_byte(std::string text, size_t at, char byte) {
  text[at] = byte;
  return text;
}

class WrittenFiles : public OpenedFileTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(WrittenFiles, ReadAsTheGeneralReaderReadsThem) {
  const FileCase& c = GetParam();
  // Large cases use the long text so the ciphertext is decoded across many reads.
  const EduDocumentPayload payload = payload_with_text(c.large ? long_text() : "Hi");
  std::string other_computers;
  {
    // A key store rooted in a separate temporary home writes the same payload under other keys;
    // the block ends that home's lifetime once its file text is saved.
    TempDir other_home;
    KeyStore other([&]() -> Result<std::filesystem::path> { return other_home.path(); });
    ASSERT_TRUE(write_edu_document(path, payload, other).ok());
    other_computers = slurp(path);
  }
  // written runs last, so path holds this computer's file when the case's content replaces it.
  const std::string content = c.content(written(payload), other_computers);
  spit(path, content);

  // Checks which route the quick reader takes, apart from whether the whole read succeeds.
  EXPECT_EQ(read_written_file(path).has_value(), c.read_as_written);
  auto quick = read_edu_document(path, keys);
  auto full = read_in_full();
  // Both readers must agree on success or failure; the message shown is whichever error exists.
  ASSERT_EQ(quick.ok(), full.ok()) << (quick.ok() ? full.error() : quick.error());
  if (full.ok()) {
    ASSERT_TRUE(quick->has_value());
    // quick is a result holding an optional document, hence the double dereference.
    EXPECT_EQ(**quick, *full);
  } else {
    EXPECT_EQ(quick.error(), full.error());
  }
  // Reading must leave the file's bytes as they were.
  EXPECT_EQ(slurp(path), content);
}

// Only the ciphertext digits are raised; the nonce and envelope keep their case. The unsigned char
// cast keeps toupper defined for bytes above 0x7F.
std::string upper_case_digits(std::string text) {
  std::transform(text.begin() + static_cast<long>(ciphertext_start(text)), text.begin() + static_cast<long>(ciphertext_end(text)),
                 text.begin() + static_cast<long>(ciphertext_start(text)),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  return text;
}

// Replaces the first occurrence only; from must occur in the text.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// The nonce's digits: the first 32 after the head.
std::string with_nonce_digits(const std::string& text, std::string_view digits) {
  // Drops the 32 nonce digits of a written file and puts the given ones in their place, which may
  // be of another length.
  return std::string(kWrittenHead) + std::string(digits) + text.substr(kWrittenHead.size() + 32);
}

// OddNonce and NonceNotHex fail hex_decode; EmptyNonce and LongNonce still pass because any even
// run of hex before the first quote is taken. OtherLayout's extra blank breaks the exact
// kWrittenMiddle match. TrailingLineEnd and TrailingBytes fail because the reader peeks one byte
// past kWrittenTail, so any extra byte makes the comparison unequal. OddDigits and Truncated fail
// the even-count or tail checks.
INSTANTIATE_TEST_SUITE_P(
    Contents, WrittenFiles,
    ::testing::Values(
        FileCase{"AsWritten", false, true, [](const std::string& w, const std::string&) { return w; }},
        FileCase{"LargeAsWritten", true, true, [](const std::string& w, const std::string&) { return w; }},
        FileCase{"UpperCaseDigits", true, true, [](const std::string& w, const std::string&) { return upper_case_digits(w); }},
        FileCase{"UpperCaseNonce", false, true,
                 [](const std::string& w, const std::string&) { return with_nonce_digits(w, "000102030405060708090A0B0C0D0E0F"); }},
        FileCase{"EmptyNonce", false, true, [](const std::string& w, const std::string&) { return with_nonce_digits(w, ""); }},
        FileCase{"LongNonce", false, true,
                 [](const std::string& w, const std::string&) { return with_nonce_digits(w, std::string(200, 'a')); }},
        FileCase{"OddNonce", false, false, [](const std::string& w, const std::string&) { return with_nonce_digits(w, "0"); }},
        FileCase{"NonceNotHex", false, false,
                 [](const std::string& w, const std::string&) { return with_nonce_digits(w, "0g"); }},
        FileCase{"EscapedNonce", false, false,
                 [](const std::string& w, const std::string&) { return with_nonce_digits(w, "\\u00300"); }},
        FileCase{"OtherFormat", false, false,
                 [](const std::string& w, const std::string&) { return replaced(w, "encrypted-v1", "encrypted-v2"); }},
        FileCase{"OtherLayout", false, false,
                 [](const std::string& w, const std::string&) { return replaced(w, "\"ciphertext_hex\": ", "\"ciphertext_hex\":  "); }},
        FileCase{"FirstDigitNotHex", false, false,
                 [](const std::string& w, const std::string&) { return with_byte(w, ciphertext_start(w), 'g'); }},
        FileCase{"LastDigitNotHex", true, false,
                 [](const std::string& w, const std::string&) { return with_byte(w, ciphertext_end(w) - 1, 'G'); }},
        FileCase{"QuoteAmongDigits", true, false,
                 [](const std::string& w, const std::string&) { return with_byte(w, ciphertext_end(w) - 1001, '"'); }},
        FileCase{"BackslashAmongDigits", false, false,
                 [](const std::string& w, const std::string&) { return with_byte(w, ciphertext_start(w) + 3, '\\'); }},
        FileCase{"NulAmongDigits", false, false,
                 [](const std::string& w, const std::string&) { return with_byte(w, ciphertext_start(w) + 4, '\0'); }},
        FileCase{"NotUtf8AmongDigits", true, false,
                 [](const std::string& w, const std::string&) { return with_byte(w, ciphertext_end(w) - 300'000, '\xFF'); }},
        FileCase{"OddDigits", true, false,
                 [](const std::string& w, const std::string&) { return std::string(w).erase(ciphertext_end(w) - 1, 1); }},
        FileCase{"EmptyCiphertext", false, true,
                 [](const std::string& w, const std::string&) {
                   // Zero digits remain: the file size equals the prefix plus the tail, so digits
                   // is 0, decode_digits returns true at once and the tail follows directly.
                   return std::string(w).erase(ciphertext_start(w), ciphertext_end(w) - ciphertext_start(w));
                 }},
        FileCase{"Truncated", true, false,
                 [](const std::string& w, const std::string&) { return w.substr(0, w.size() - 2); }},
        FileCase{"CutInTheMiddle", true, false,
                 [](const std::string& w, const std::string&) { return w.substr(0, w.size() / 2); }},
        FileCase{"TrailingLineEnd", false, false, [](const std::string& w, const std::string&) { return w + "\n"; }},
        FileCase{"TrailingBytes", true, false, [](const std::string& w, const std::string&) { return w + "}"; }},
        FileCase{"OtherComputersKey", false, true, [](const std::string&, const std::string& o) { return o; }},
        FileCase{"LargeOtherComputersKey", true, true, [](const std::string&, const std::string& o) { return o; }},
        FileCase{"Empty", false, false, [](const std::string&, const std::string&) { return std::string(); }}),
    [](const ::testing::TestParamInfo<FileCase>& param_info) { return std::string(param_info.param.name); });

// The file passes the quick layout check, yet the key store cannot load its signing key, and that
// error is the one read_edu_document reports.
TEST_F(OpenedFileTest, KeyStoreFailureAfterAWrittenFileIsItsError) {
  spit(path, written(payload_with_text("Hi")));
  // 63 digits, one short of an even count, which gives the "Odd number of digits" error.
  spit(key_folder / "signing-key.hex", kSeedHex.substr(0, 63));
  KeyStore broken([this]() -> Result<std::filesystem::path> { return key_folder; });
  ASSERT_TRUE(read_written_file(path).has_value());
  EXPECT_EQ(read_edu_document(path, broken).error(), "Odd number of digits");
}

TEST_F(OpenedFileTest, FolderIsNoWrittenFile) {
  std::filesystem::create_directories(path);
  EXPECT_FALSE(read_written_file(path).has_value());
  // The error text is the one the operating system gives for a directory.
  EXPECT_EQ(read_edu_document(path, keys).error(), "Is a directory (os error 21)");
}

TEST_F(OpenedFileTest, OnlyARegularFileIsOpened) {
  // A FIFO would hold the open for ever; a link to /dev/zero would be read until the memory ran out.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); }},
  };
  for (const auto& [what, make] : cases) {
    // Clears what the previous case left at path before making the next one.
    std::filesystem::remove(path);
    make();
    EXPECT_FALSE(read_written_file(path).has_value()) << what;
    // Both readers refuse alike, with kNotRegularFile.
    EXPECT_EQ(read_edu_document(path, keys).error(), kNotRegularFile) << what;
  }
}

// ---------------------------------------------------------------- verification

struct SignedCase {
  const char* name;
  // The plaintext's payload text; the signature is made over signed_text (empty: the payload as
  // written anew).
  std::string stored_payload;
  std::string signed_text;
  // Whether the signature should verify over the payload rebuilt from stored_payload.
  bool valid;
};

// The exact bytes signed for the reference payload; each stored variant is derived from them.
const std::string kPayload = payload_signing_bytes(payload_with_text("Hi"));

// Replaces the first occurrence in kPayload; from must occur in it.
std::string reformatted(std::string_view from, std::string_view to) {
  std::string text = kPayload;
  text.replace(text.find(from), from.size(), to);
  return text;
}

class SignedPlaintexts : public OpenedFileTest, public ::testing::WithParamInterface<SignedCase> {};

// The signature is checked against the payload written anew, never against the bytes it was read
// from, even where those are checked in place.
TEST_P(SignedPlaintexts, VerifyAsTheRecordWrittenAnew) {
  const SignedCase& c = GetParam();
  // An empty signed_text means the signature covers kPayload, the payload as written anew.
  const std::string message = c.signed_text.empty() ? kPayload : c.signed_text;
  const Signature sig = local_key().sign(message);
  // A plain record built by hand, with the stored payload bytes spliced in verbatim.
  const std::string plaintext = R"({"version":1,"format":"penwright-edu-doc-v1","payload":)" + c.stored_payload +
                                R"(,"signature_hex":")" +
                                hex_encode(std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size())) + R"("})";
  // Each case is read once sealed in the envelope and once as the bare record, covering both
  // reading routes.
  for (const std::string& content : {sealed(plaintext), plaintext}) {
    spit(path, content);
    auto read = read_edu_document(path, keys);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(verify_document_signature(**read, local_key().public_key()), c.valid);
    // load_verified_document must agree with the direct check, failing with kSignatureFailedError
    // when it does not verify.
    auto loaded = load_verified_document(path, keys);
    if (c.valid) {
      EXPECT_TRUE(loaded.ok()) << loaded.error();
    } else {
      EXPECT_EQ(loaded.error(), kSignatureFailedError);
    }
  }
}

// Cases signed as written anew verify even when stored with an escaped letter, a blank or another
// key order. The same bytes signed as stored fail, because verification rebuilds the payload. The
// extra key x is dropped in the rebuild, so a signature over stored bytes containing it fails.
INSTANTIATE_TEST_SUITE_P(
    Payloads, SignedPlaintexts,
    ::testing::Values(
        SignedCase{"AsWritten", kPayload, "", true},
        SignedCase{"SignedOverOtherBytes", kPayload, reformatted("Essay", "Essai"), false},
        SignedCase{"EscapedLetterSignedAsWrittenAnew", reformatted("\"Ana\"", "\"An\\u0061\""), "", true},
        SignedCase{"EscapedLetterSignedAsStored", reformatted("\"Ana\"", "\"An\\u0061\""),
                   reformatted("\"Ana\"", "\"An\\u0061\""), false},
        SignedCase{"BlankSignedAsWrittenAnew", reformatted("\"cursor\":0", "\"cursor\": 0"), "", true},
        SignedCase{"BlankSignedAsStored", reformatted("\"cursor\":0", "\"cursor\": 0"),
                   reformatted("\"cursor\":0", "\"cursor\": 0"), false},
        SignedCase{"HistoryEntryOutOfOrderSignedAsWrittenAnew",
                   reformatted(R"({"del":"","ins":"Hi","pos":0,"t":0})", R"({"t":0,"del":"","ins":"Hi","pos":0})"), "", true},
        SignedCase{"HistoryEntryOutOfOrderSignedAsStored",
                   reformatted(R"({"del":"","ins":"Hi","pos":0,"t":0})", R"({"t":0,"del":"","ins":"Hi","pos":0})"),
                   reformatted(R"({"del":"","ins":"Hi","pos":0,"t":0})", R"({"t":0,"del":"","ins":"Hi","pos":0})"), false},
        SignedCase{"UnknownKeySignedAsStored", reformatted("{\"assignment_id\"", "{\"x\":1,\"assignment_id\""),
                   reformatted("{\"assignment_id\"", "{\"x\":1,\"assignment_id\""), false}),
    [](const ::testing::TestParamInfo<SignedCase>& param_info) { return std::string(param_info.param.name); });

// Records that do not lie as written (another key order, a signature of another length or case,
// a blank after the record) are verified as well, from the payload written anew.
TEST_F(OpenedFileTest, RecordsLaidOutOtherwiseVerify) {
  const Signature sig = local_key().sign(kPayload);
  const std::string sig_hex = hex_encode(std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size()));
  std::string upper_sig_hex = sig_hex;
  // Upper-case signature digits must still verify.
  for (char& c : upper_sig_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string head = R"({"version":1,"format":"penwright-edu-doc-v1","payload":)";
  // Swapped key order, upper-case digits and a trailing blank verify; the last two cases change
  // the signature's length by cutting or appending digits and must fail.
  const struct {
    std::string plaintext;
    bool valid;
  } cases[] = {
      {R"({"format":"penwright-edu-doc-v1","version":1,"payload":)" + kPayload + R"(,"signature_hex":")" + sig_hex + R"("})",
       true},
      {head + kPayload + R"(,"signature_hex":")" + upper_sig_hex + R"("})", true},
      {head + kPayload + R"(,"signature_hex":")" + sig_hex + R"("} )", true},
      {head + kPayload + R"(,"signature_hex":")" + sig_hex.substr(0, 126) + R"("})", false},
      {head + kPayload + R"(,"signature_hex":")" + sig_hex + R"(00"})", false},
  };
  for (const auto& c : cases) {
    spit(path, sealed(c.plaintext));
    auto read = read_edu_document(path, keys);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(verify_document_signature(**read, local_key().public_key()), c.valid) << c.plaintext;
    EXPECT_EQ(load_verified_document(path, keys).ok(), c.valid) << c.plaintext;
  }
}

// A plaintext of several MiB goes the whole way through load_verified_document and must come back
// equal to the payload written.
TEST_F(OpenedFileTest, LargeDocumentOpensAndVerifies) {
  const EduDocumentPayload payload = payload_with_text(long_text());
  spit(path, written(payload));
  auto loaded = load_verified_document(path, keys);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ((*loaded)->payload, payload);
}

}  // namespace
}  // namespace pw::documents
