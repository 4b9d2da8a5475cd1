// The document file as write_edu_document lays it out, read without holding the file's text: the
// ciphertext's hex, by far the largest part of the file, is decoded piece by piece as it is read
// straight into the buffer that becomes the plaintext.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/crypto.h"

namespace pw::documents {

// The envelope's indented form around its nonce's and its ciphertext's hex, exactly as written.
inline constexpr std::string_view kWrittenHead =
    "{\n  \"version\": 1,\n  \"format\": \"penwright-edu-doc-encrypted-v1\",\n  \"nonce_hex\": \"";
inline constexpr std::string_view kWrittenMiddle = "\",\n  \"ciphertext_hex\": \"";
inline constexpr std::string_view kWrittenTail = "\"\n}";

// A file in the written layout: the nonce and the still encrypted bytes.
struct WrittenFile {
  std::string nonce;
  SecretBuffer ciphertext;
};

// The nonce and ciphertext of a file laid out exactly as written, with the envelope's format and
// hex digits only (so valid UTF-8 and an envelope the reader would take as it is). None for any
// other file and on any failure to read it: the general reader then reads the whole text and
// gives its outcome.
std::optional<WrittenFile> read_written_file(const std::filesystem::path& path);

}  // namespace pw::documents
