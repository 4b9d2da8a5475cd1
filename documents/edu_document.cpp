#include "documents/edu_document.h"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <system_error>

#include "base/app_dirs.h"
#include "base/debug_log.h"
#include "base/file_names.h"
#include "base/fs.h"
#include "base/time.h"
#include "base/hex.h"
#include "base/unicode.h"
#include "documents/document_file.h"
#include "documents/hex_digits.h"
#include "documents/keystream.h"
#include "json/string_scan.h"

namespace pw::documents {
namespace {

constexpr unsigned kFileMode = 0600;
constexpr size_t kNonceSize = 16;

// The written layout's end: the signature field, its 128 hex digits, the closing brace.
constexpr std::string_view kSignatureKey = R"(,"signature_hex":")";
constexpr size_t kSignatureHexSize = 128;
constexpr std::string_view kDocumentTail = R"("})";

std::string_view bytes_of(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// None when the path does not exist; any other failure to look at it is an error.
Result<bool> file_exists(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return error(os_error_text(errno));
}

Result<EduDocument> check_document_format(EduDocument doc) {
  if (doc.format != kEduDocumentFormat) return error("Unsupported edu document format: " + doc.format);
  return doc;
}

void apply_keystream_in_place(char* data, size_t size, const DocumentKey& key, std::string_view nonce);

// The envelope's texts, as views into the file's text or into a read envelope.
struct EnvelopeParts {
  std::string_view format;
  std::string_view nonce_hex;
  std::string_view ciphertext_hex;
};

// The signature check of the message as it lies in a plaintext, run beside the reading of the
// record: for a file this program wrote, the message written anew from the record is those very
// bytes, and the check (a hash of the whole message) is as long as the reading.
struct StoredCheck {
  Signature signature{};
  PublicKey public_key{};
  std::future<bool> valid;
};

// A record as read, with the plaintext it was decrypted from (none for a plain file).
struct OpenedDocument {
  EduDocument document;
  json::SharedText plaintext;
  std::optional<StoredCheck> stored_check;
};

std::string_view stored_message(const json::SharedText& plaintext);

// Starts the stored check where the plaintext ends in a signature and a thread can be had. The key
// store has just given the document key, so its signing key is at hand: asking for it again
// touches nothing.
std::optional<StoredCheck> start_stored_check(const json::SharedText& plaintext, KeyStore& keys) {
  const std::string_view message = stored_message(plaintext);
  if (message.empty()) return std::nullopt;
  const std::string_view hex =
      plaintext->substr(plaintext->size() - kDocumentTail.size() - kSignatureHexSize, kSignatureHexSize);
  StoredCheck check;
  if (!hex_decode_exact(hex, check.signature)) return std::nullopt;
  auto key = keys.get_signing_key();
  if (!key) return std::nullopt;
  check.public_key = key->public_key();
  try {
    check.valid = std::async(std::launch::async, [message, sig = check.signature, pk = check.public_key] {
      return verify_signature(message, sig, pk);
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return check;
}

// check_with: the key store whose key the signature is to be checked with, to start that check
// now (none: no check follows).
Result<OpenedDocument> read_plaintext(SecretBuffer&& plaintext, KeyStore* check_with = nullptr) {
  // Shared by the history entries that stay spans of it, and wiped when the last of them goes.
  json::SharedText shared = SecretBuffer::share(std::move(plaintext));
  std::optional<StoredCheck> stored_check;
  if (check_with) stored_check = start_stored_check(shared, *check_with);
  // The edit history, most of a long document, is held as spans of the plaintext, not as a tree.
  auto doc = json::read_json_holding<EduDocument>(shared, json::Input::Bytes);
  if (!doc) return error(invalid_decrypted_document_error(doc.error()));
  auto checked = check_document_format(std::move(*doc));
  if (!checked) return std::move(checked).take_error();
  return OpenedDocument{std::move(*checked), std::move(shared), std::move(stored_check)};
}

Result<OpenedDocument> decrypt_envelope(const EnvelopeParts& envelope, KeyStore& keys) {
  if (envelope.format != kEncryptedEduDocumentFormat)
    return error("Unsupported edu encrypted document format: " + std::string(envelope.format));
  auto key = keys.derive_document_key();
  if (!key) return std::move(key).take_error();
  auto nonce = hex_decode(envelope.nonce_hex);
  if (!nonce) return std::move(nonce).take_error();
  const std::string_view hex = envelope.ciphertext_hex;
  if (hex.size() % 2 != 0) return hex_decode(hex).take_error();
  SecretBuffer plaintext(hex.size() / 2);
  if (!decode_hex_digits(hex, reinterpret_cast<unsigned char*>(plaintext.data())))
    return hex_decode(hex).take_error();  // names the first byte that is no digit
  apply_keystream_in_place(plaintext.data(), plaintext.size(), *key, *nonce);
  return read_plaintext(std::move(plaintext));
}

// A file read in its written layout: the key is asked for only once the whole file has proved to
// be such an envelope, as the general reader would.
Result<OpenedDocument> decrypt_written_file(WrittenFile&& file, KeyStore& keys, bool check_signature) {
  auto key = keys.derive_document_key();
  if (!key) return std::move(key).take_error();
  apply_keystream_in_place(file.ciphertext.data(), file.ciphertext.size(), *key, file.nonce);
  return read_plaintext(std::move(file.ciphertext), check_signature ? &keys : nullptr);
}

// The texts of an envelope laid out exactly as envelope_text writes it, as views into the file's
// text: the ciphertext's hex, by far the largest part, is not copied. None for any other layout,
// which the reader then reads (with the same outcome for this one).
std::optional<EnvelopeParts> written_envelope(std::string_view text) {
  auto take = [&](std::string_view expected) {
    if (!text.starts_with(expected)) return false;
    text.remove_prefix(expected.size());
    return true;
  };
  auto plain_text = [&](std::string_view& out) {
    const size_t end = json::find_string_stop(text, 0);
    if (end >= text.size() || text[end] != '"') return false;
    out = text.substr(0, end);
    text.remove_prefix(end);
    return true;
  };
  EnvelopeParts parts;
  if (!take("{\n  \"version\": 1,\n  \"format\": \"") || !plain_text(parts.format) ||
      !take("\",\n  \"nonce_hex\": \"") || !plain_text(parts.nonce_hex) ||
      !take("\",\n  \"ciphertext_hex\": \"") || !plain_text(parts.ciphertext_hex) || !take("\"\n}") ||
      !text.empty())
    return std::nullopt;
  return parts;
}

Status copy_to_backup(const std::filesystem::path& path, const std::filesystem::path& backup) {
  auto bytes = read_file(path);
  if (!bytes) return std::move(bytes).take_error();
  return write_file_atomic(backup, *bytes, kFileMode);
}

}  // namespace

// ---------------------------------------------------------------- signing

namespace {

// Room for a payload's compact form, generous on purpose: reserved room that is never written
// costs nothing, while regrowing a large text copies it and touches fresh memory again.
size_t payload_size_hint(const EduDocumentPayload& payload) {
  return 2 * payload.document.markdown.size() + 128 * payload.document.doc_history.size() + 65536;
}

}  // namespace

std::string payload_signing_bytes(const EduDocumentPayload& payload) {
  json::Writer w(json::Layout::Compact);
  w.reserve(payload_size_hint(payload));
  json::Codec<EduDocumentPayload>::write(w, payload);
  return w.take();
}

EduDocument sign_payload(EduDocumentPayload payload, const SigningKey& key) {
  Signature sig = key.sign(payload_signing_bytes(payload));
  EduDocument doc;
  doc.version = 1;
  doc.format = std::string(kEduDocumentFormat);
  doc.payload = std::move(payload);
  doc.signature_hex = hex_encode(sig);
  return doc;
}

Result<EduDocument> sign_document(EduDocumentPayload payload, KeyStore& keys) {
  auto key = keys.get_signing_key();
  if (!key) return std::move(key).take_error();
  return sign_payload(std::move(payload), *key);
}

bool verify_document_signature(const EduDocument& document, const PublicKey& public_key) {
  Signature sig{};
  if (!hex_decode_exact(document.signature_hex, sig)) return false;
  return verify_signature(payload_signing_bytes(document.payload), sig, public_key);
}

// ---------------------------------------------------------------- encryption

namespace {

void apply_keystream_in_place(char* data, size_t size, const DocumentKey& key, std::string_view nonce) {
  if (size == 0) return;
  Keystream(key, nonce).apply(data, size);
}

// Appends the hex of the encrypted plaintext, encrypting block by block: the ciphertext itself is
// never held.
void append_encrypted_hex(std::string& out, std::string_view plaintext, const DocumentKey& key,
                          std::string_view nonce) {
  const size_t start = out.size();
  out.resize(start + plaintext.size() * 2);
  if (plaintext.empty()) return;
  char* dst = out.data() + start;
  Keystream stream(key, nonce);
  for (uint64_t i = 0, offset = 0; offset < plaintext.size(); ++i, offset += Keystream::kBlock) {
    const unsigned char* block = stream.block(i);
    const size_t n = std::min<size_t>(Keystream::kBlock, plaintext.size() - offset);
    for (size_t k = 0; k < n; ++k) {
      const auto b = static_cast<unsigned char>(static_cast<unsigned char>(plaintext[offset + k]) ^ block[k]);
      *dst++ = hex_digit(b >> 4u);
      *dst++ = hex_digit(b);
    }
  }
}

}  // namespace

std::string apply_keystream(std::string_view input, const DocumentKey& key, std::string_view nonce) {
  std::string out(input);
  apply_keystream_in_place(out.data(), out.size(), key, nonce);
  return out;
}

namespace {

// The envelope's indented form, written directly: hex needs no escaping, and the ciphertext is
// by far the largest part of every document file.
std::string envelope_text(std::string_view plaintext, const DocumentKey& key, std::string_view nonce) {
  std::string text;
  text.reserve(plaintext.size() * 2 + nonce.size() * 2 + 128);
  text += kWrittenHead;
  hex_append(text, nonce);
  text += kWrittenMiddle;
  append_encrypted_hex(text, plaintext, key, nonce);
  text += kWrittenTail;
  return text;
}

}  // namespace

std::string encrypted_document_text(const EduDocument& document, const DocumentKey& key, std::string_view nonce) {
  const SecretBytes plaintext(json::to_compact(document));
  return envelope_text(plaintext.view(), key, nonce);
}

std::string sealed_document_text(const EduDocumentPayload& payload, const SigningKey& signing_key,
                                 const DocumentKey& key, std::string_view nonce) {
  // The plaintext is the compact EduDocument, written once around the payload; the signed message
  // is the payload's span within it.
  constexpr std::string_view kHead = R"({"version":1,"format":")";
  constexpr std::string_view kPayloadKey = R"(","payload":)";
  json::Writer w(json::Layout::Compact);
  w.reserve(payload_size_hint(payload));
  w.raw(kHead);
  w.raw(kEduDocumentFormat);
  w.raw(kPayloadKey);
  const size_t payload_start = w.str().size();
  json::Codec<EduDocumentPayload>::write(w, payload);
  const size_t payload_size = w.str().size() - payload_start;
  SecretBytes plaintext(w.take());
  const Signature sig = signing_key.sign(plaintext.view().substr(payload_start, payload_size));
  std::string sig_hex = hex_encode(sig);
  plaintext.reserve(plaintext.size() + kSignatureKey.size() + sig_hex.size() + kDocumentTail.size());
  plaintext.append(kSignatureKey);
  plaintext.append(sig_hex);
  plaintext.append(kDocumentTail);
  return envelope_text(plaintext.view(), key, nonce);
}

// ---------------------------------------------------------------- files

Status write_edu_document(const std::filesystem::path& path, EduDocumentPayload payload, KeyStore& keys) {
  auto signing_key = keys.get_signing_key();
  if (!signing_key) return std::move(signing_key).take_error();
  auto key = keys.derive_document_key();
  if (!key) return std::move(key).take_error();
  std::array<uint8_t, kNonceSize> nonce{};
  random_bytes(nonce);
  std::string text = sealed_document_text(payload, *signing_key, *key, bytes_of(nonce.data(), nonce.size()));
  return write_file_atomic(path, text, kFileMode);
}

namespace {

Result<OpenedDocument> read_document_text(std::string_view text, KeyStore& keys) {
  if (auto written = written_envelope(text)) return decrypt_envelope(*written, keys);
  auto envelope = json::read_text<EncryptedEduDocument>(text);
  if (envelope) return decrypt_envelope({envelope->format, envelope->nonce_hex, envelope->ciphertext_hex}, keys);
  // Not an envelope: perhaps a plain signed record. Only its reader's error is reported.
  auto plain = json::read_text<EduDocument>(text);
  if (!plain) return error("Invalid edu document: " + plain.error());
  auto checked = check_document_format(std::move(*plain));
  if (!checked) return std::move(checked).take_error();
  return OpenedDocument{std::move(*checked), nullptr, std::nullopt};
}

// check_signature: the signature is checked next, with the key store's key.
Result<std::optional<OpenedDocument>> read_document_file(const std::filesystem::path& path, KeyStore& keys,
                                                         bool check_signature = false) {
  using Opened = std::optional<OpenedDocument>;
  auto exists = file_exists(path);
  if (!exists) return std::move(exists).take_error();
  if (!*exists) return Opened();
  // A file as written is decoded while it is read, its text never held; any other goes the long way.
  if (auto written = read_written_file(path)) {
    auto doc = decrypt_written_file(std::move(*written), keys, check_signature);
    if (!doc) return std::move(doc).take_error();
    return Opened(std::move(*doc));
  }
  auto text = read_text_file(path);
  if (!text) return std::move(text).take_error();
  auto doc = read_document_text(*text, keys);
  if (!doc) return std::move(doc).take_error();
  return Opened(std::move(*doc));
}

}  // namespace

Result<EduDocument> read_edu_document_text(std::string_view text, KeyStore& keys) {
  auto doc = read_document_text(text, keys);
  if (!doc) return std::move(doc).take_error();
  return std::move(doc->document);
}

Result<std::optional<EduDocument>> read_edu_document(const std::filesystem::path& path, KeyStore& keys) {
  auto doc = read_document_file(path, keys);
  if (!doc) return std::move(doc).take_error();
  if (!*doc) return std::optional<EduDocument>();
  return std::optional<EduDocument>(std::move((*doc)->document));
}

namespace {

// Where the signed message lies in a plaintext as written: between the record's head and its
// signature. Only a candidate: it is used only where the message written anew is the same.
std::string_view stored_message(const json::SharedText& plaintext) {
  constexpr std::string_view kHead = R"({"version":1,"format":"penwright-edu-doc-v1","payload":)";
  constexpr size_t kSignatureField = kSignatureKey.size() + kSignatureHexSize + kDocumentTail.size();
  if (!plaintext) return {};
  const std::string_view text = *plaintext;
  if (!text.starts_with(kHead) || text.size() < kHead.size() + kSignatureField) return {};
  return text.substr(kHead.size(), text.size() - kHead.size() - kSignatureField);
}

// Whether the pieces laid end to end are exactly the text. Pieces that lie where the text does
// need no comparing.
bool spell(const std::vector<std::string_view>& pieces, std::string_view text) {
  size_t at = 0;
  for (std::string_view piece : pieces) {
    if (piece.size() > text.size() - at) return false;
    if (piece.data() != text.data() + at && std::memcmp(piece.data(), text.data() + at, piece.size()) != 0)
      return false;
    at += piece.size();
  }
  return at == text.size();
}

// verify_document_signature for a record read from a plaintext. The message is still written
// anew from the record, but with its held history referred to where it lies; when that comes out
// as the bytes the payload was read from, those are checked in place instead of a copy.
bool verify_opened_signature(OpenedDocument& opened, const PublicKey& public_key) {
  Signature sig{};
  if (!hex_decode_exact(opened.document.signature_hex, sig)) return false;
  json::Writer w(json::Layout::Compact);
  w.reserve(2 * opened.document.payload.document.markdown.size() + 65536);
  w.refer_to_held_text();
  json::Codec<EduDocumentPayload>::write(w, opened.document.payload);
  const std::vector<std::string_view> pieces = w.pieces();
  if (const std::string_view stored = stored_message(opened.plaintext); !stored.empty() && spell(pieces, stored)) {
    StoredCheck* early = opened.stored_check ? &*opened.stored_check : nullptr;
    if (early && early->signature == sig && early->public_key == public_key) return early->valid.get();
    return verify_signature(stored, sig, public_key);
  }
  size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::string message;
  message.reserve(size);
  for (std::string_view piece : pieces) message += piece;
  return verify_signature(message, sig, public_key);
}

// A document as read, with the outcome of checking its signature against the local key.
struct CheckedDocument {
  EduDocument document;
  bool signature_valid = false;
};

Result<std::optional<CheckedDocument>> read_checked_document(const std::filesystem::path& path, KeyStore& keys) {
  auto doc = read_document_file(path, keys, true);
  if (!doc) return std::move(doc).take_error();
  if (!*doc) return std::optional<CheckedDocument>();
  PublicKey public_key{};
  {
    auto key = keys.get_signing_key();
    if (!key) return error("Failed to load verifying key: " + key.error());
    public_key = key->public_key();
  }
  const bool valid = verify_opened_signature(**doc, public_key);
  return std::optional<CheckedDocument>(CheckedDocument{std::move((*doc)->document), valid});
}

}  // namespace

Result<std::optional<EduDocument>> load_verified_document(const std::filesystem::path& path, KeyStore& keys) {
  auto checked = read_checked_document(path, keys);
  if (!checked) return std::move(checked).take_error();
  if (!*checked) return std::optional<EduDocument>();
  if (!(*checked)->signature_valid) return error(std::string(kSignatureFailedError));
  return std::optional<EduDocument>(std::move((*checked)->document));
}

Result<std::optional<EduDocument>> load_edu_document(const std::filesystem::path& path, KeyStore& keys) {
  auto checked = read_checked_document(path, keys);
  if (!checked) return std::move(checked).take_error();
  if (!*checked) return std::optional<EduDocument>();
  if ((*checked)->signature_valid) return std::optional<EduDocument>(std::move((*checked)->document));

  // Read and decrypted, but signed under another key: keep the old form beside it and sign anew.
  const std::filesystem::path backup = signature_backup_path(path);
  // Without a backup the foreign signature would be lost for good: then leave the file alone.
  if (Status copied = copy_to_backup(path, backup); !copied) return std::move(copied).take_error();
  if (Status written = write_edu_document(path, std::move((*checked)->document.payload), keys); !written)
    return std::move(written).take_error();
  student_debug_log("edu_document.resigned", "path=" + debug_quoted(path.string()) + " backup=" + debug_quoted(backup.string()));
  return load_verified_document(path, keys);
}

std::filesystem::path signature_backup_path(const std::filesystem::path& path) {
  return path.parent_path() / fitted_file_name(path.stem().string(), ".pwe.invalid-signature-backup");
}

std::string invalid_decrypted_document_error(std::string_view reader_error) {
  return "Invalid decrypted edu document: " + std::string(reader_error);
}

// ---------------------------------------------------------------- payload keys

std::optional<size_t> match_edu_document_payload_key(std::string_view key) {
  return json::field_position<EduDocumentPayload>(key);
}

// ---------------------------------------------------------------- payload helpers

EduDocumentPayload seed_blank_document(const records::Assignment& assignment, EduDocumentPayload payload) {
  DocumentPayload& doc = payload.document;
  if (!assignment.starter_document.empty() && trim_unicode_white_space(doc.markdown).empty() &&
      doc.doc_history.empty())
    doc.markdown = assignment.starter_document;
  return payload;
}

void touch_modified_at(EduDocumentPayload& payload) { payload.document.modified_at = format_rfc3339(now_local()); }

}  // namespace pw::documents
