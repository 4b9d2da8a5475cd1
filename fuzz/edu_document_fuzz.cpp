// The document file (".pwe") reader: the envelope, or a plain signed record, from the file's text.
// Encryption uses a fixed seed placed in a private folder, so that envelopes in the corpus decrypt.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/utf8.h"
#include "documents/edu_document.h"
#include "documents/key_store.h"
#include "fuzz/fuzz_support.h"

using namespace pw;

namespace {

// The seed 00 01 02 ... 1f as the key store keeps it.
constexpr std::string_view kSeedHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr std::string_view kNonce = "0123456789abcdef";

std::filesystem::path key_folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "pw-fuzz-keys-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    std::ofstream(std::filesystem::path(pattern) / "signing-key.hex") << kSeedHex;
    return std::filesystem::path(pattern);
  }();
  return folder;
}

documents::KeyStore& keys() {
  static documents::KeyStore store([]() -> Result<std::filesystem::path> { return key_folder(); });
  return store;
}

// The same text as a file opens alike: a file laid out as written is read by its own path,
// which must give what reading the whole text gives, errors included.
void check_file_reads_as_text(std::string_view text) {
  const std::filesystem::path file = key_folder() / "document.pwe";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  auto from_file = documents::read_edu_document(file, keys());
  if (!is_valid_utf8(text)) {
    fuzz::check(!from_file && from_file.error() == "stream did not contain valid UTF-8", "file that is no UTF-8",
                from_file ? "(read)" : from_file.error());
    return;
  }
  auto from_text = documents::read_edu_document_text(text, keys());
  fuzz::check(from_file.ok() == from_text.ok(), "file and text read differently",
              from_file ? "(read)" : from_file.error(), from_text ? "(read)" : from_text.error());
  if (from_text) {
    fuzz::check(from_file->has_value() && **from_file == *from_text, "file reads as another document",
                json::to_compact(*from_text));
  } else {
    fuzz::check(from_file.error() == from_text.error(), "file fails otherwise", from_file.error(), from_text.error());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_file_reads_as_text(text);
  // The file's text has passed the UTF-8 check before any reader sees it.
  if (!is_valid_utf8(text)) return 0;

  auto envelope = json::read_text<documents::EncryptedEduDocument>(text);
  if (envelope) fuzz::check_rewrites(*envelope);

  auto doc = documents::read_edu_document_text(text, keys());
  if (!doc) return 0;
  fuzz::check_rewrites(*doc);
  // The document sealed again under the same key reads back as itself.
  auto key = keys().derive_document_key();
  fuzz::check(bool(key), "document key", key ? "" : key.error());
  const std::string sealed = documents::encrypted_document_text(*doc, *key, kNonce);
  auto again = documents::read_edu_document_text(sealed, keys());
  fuzz::check(bool(again), "sealed document does not read back", sealed, again ? "" : again.error());
  fuzz::check(*again == *doc, "sealed document reads back as another", json::to_compact(*doc), json::to_compact(*again));
  return 0;
}
