// The student's document file (".pwe"): an indented JSON envelope holding the hex of an
// encrypted, Ed25519-signed document record. Signing uses the computer's key, encryption a
// SHA-256 keystream under a key derived from its seed, so only the key store that wrote a file
// can read and verify it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "documents/activity.h"
#include "documents/document_payload.h"
#include "documents/key_store.h"
#include "json/record.h"
#include "records/assignment.h"
#include "records/policy.h"

namespace pw::documents {

inline constexpr std::string_view kEduDocumentFormat = "penwright-edu-doc-v1";
inline constexpr std::string_view kEncryptedEduDocumentFormat = "penwright-edu-doc-encrypted-v1";
// The 26-byte label at the head of every keystream block; fixed for all builds.
inline constexpr std::string_view kKeystreamLabel = "penwright-edu-keystream-v1";
static_assert(kKeystreamLabel.size() == 26);
inline constexpr std::string_view kSignatureFailedError = "Edu document signature verification failed";

// The signed content.
struct EduDocumentPayload {
  std::string assignment_id;
  std::string assignment_title;
  std::string assignment_course;
  records::AssignmentPolicy policy_snapshot;
  std::string student_name;
  DocumentPayload document;
  std::vector<UrlVisit> url_history;
  std::vector<PolicyViolationRecord> violations;

  bool operator==(const EduDocumentPayload&) const = default;

  static constexpr std::string_view json_name = "EduDocumentPayload";
  static constexpr auto json_fields() {
    using P = EduDocumentPayload;
    return std::tuple{json::required("assignment_id", &P::assignment_id),
                      json::required("assignment_title", &P::assignment_title),
                      json::required("assignment_course", &P::assignment_course),
                      json::required("policy_snapshot", &P::policy_snapshot),
                      json::required("student_name", &P::student_name),
                      json::required("document", &P::document),
                      json::defaulted("url_history", &P::url_history),
                      json::defaulted("violations", &P::violations)};
  }
};

// The signed record: the payload and the signature over its compact form.
struct EduDocument {
  uint32_t version = 1;
  std::string format{kEduDocumentFormat};
  EduDocumentPayload payload;
  std::string signature_hex;  // 128 lower-case hex digits

  bool operator==(const EduDocument&) const = default;

  static constexpr std::string_view json_name = "EduDocument";
  static constexpr auto json_fields() {
    return std::tuple{json::required("version", &EduDocument::version),
                      json::required("format", &EduDocument::format),
                      json::required("payload", &EduDocument::payload),
                      json::required("signature_hex", &EduDocument::signature_hex)};
  }
};

// The file's content.
struct EncryptedEduDocument {
  uint32_t version = 1;
  std::string format{kEncryptedEduDocumentFormat};
  std::string nonce_hex;
  std::string ciphertext_hex;

  bool operator==(const EncryptedEduDocument&) const = default;

  static constexpr std::string_view json_name = "EncryptedEduDocument";
  static constexpr auto json_fields() {
    using E = EncryptedEduDocument;
    return std::tuple{json::required("version", &E::version), json::required("format", &E::format),
                      json::required("nonce_hex", &E::nonce_hex),
                      json::required("ciphertext_hex", &E::ciphertext_hex)};
  }
};

// ---- signing

// The signed message: the payload's compact JSON, the same bytes for the same record.
std::string payload_signing_bytes(const EduDocumentPayload& payload);
EduDocument sign_payload(EduDocumentPayload payload, const SigningKey& key);
Result<EduDocument> sign_document(EduDocumentPayload payload, KeyStore& keys);
// False for a malformed signature_hex (odd, non-hex, not 64 bytes) as for a wrong one.
bool verify_document_signature(const EduDocument& document, const PublicKey& public_key);

// ---- encryption

// XOR with SHA-256(label || key || nonce || le64(block index)) blocks; its own inverse.
std::string apply_keystream(std::string_view input, const DocumentKey& key, std::string_view nonce);
// The whole file text for a signed record under a given nonce (write_edu_document draws the nonce).
std::string encrypted_document_text(const EduDocument& document, const DocumentKey& key, std::string_view nonce);
// The same bytes as encrypted_document_text(sign_payload(payload, signing_key), key, nonce),
// writing the payload's JSON only once.
std::string sealed_document_text(const EduDocumentPayload& payload, const SigningKey& signing_key,
                                 const DocumentKey& key, std::string_view nonce);

// ---- files

// Signs, encrypts under a fresh 16-byte nonce and replaces the file atomically (mode 0600).
// The folder must exist.
Status write_edu_document(const std::filesystem::path& path, EduDocumentPayload payload,
                          KeyStore& keys);
// None only when the file does not exist. Reads an envelope, or failing that a plain
// EduDocument; decrypts without verifying.
Result<std::optional<EduDocument>> read_edu_document(const std::filesystem::path& path,
                                                     KeyStore& keys);
// The same for a file's text already in memory (never none).
Result<EduDocument> read_edu_document_text(std::string_view text, KeyStore& keys);
// read_edu_document, then the signature checked against the local key.
Result<std::optional<EduDocument>> load_verified_document(const std::filesystem::path& path,
                                                          KeyStore& keys);
// The entry point for loading. A document that decrypts but whose signature fails is copied to
// "<name>.pwe.invalid-signature-backup" beside it and written again under the local key; a
// failed copy is returned as the error and the original is left as it is.
Result<std::optional<EduDocument>> load_edu_document(const std::filesystem::path& path,
                                                     KeyStore& keys);

// "<stem>.pwe.invalid-signature-backup" beside the file, its stem cut and hashed when that name
// would be too long for the file system.
std::filesystem::path signature_backup_path(const std::filesystem::path& path);
std::string invalid_decrypted_document_error(std::string_view reader_error);

// ---- payload keys
// Field position 0..7 of an EduDocumentPayload key (exact, case-sensitive); none for any other.
std::optional<size_t> match_edu_document_payload_key(std::string_view key);

// ---- payload helpers

// A blank document (only white space, no history) of an assignment with a starter text gets
// that text. Nothing else changes.
EduDocumentPayload seed_blank_document(const records::Assignment& assignment, EduDocumentPayload payload);
// Sets document.modified_at to the local time now, RFC 3339 with the local offset.
void touch_modified_at(EduDocumentPayload& payload);

}  // namespace pw::documents
