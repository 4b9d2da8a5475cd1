// pwe-dump: prints a student document file as the signed record it holds, for end-to-end tests.
//
//   pwe-dump FILE.pwe KEY-FOLDER
//
// Decrypts FILE.pwe with the key in KEY-FOLDER (the folder of "signing-key.hex"), checks the
// signature and prints the EduDocument as one line of compact JSON. Exit status 1 with the error
// on standard error when the file is missing, unreadable or its signature fails.
#include <filesystem>
#include <iostream>

#include "documents/edu_document.h"
#include "documents/key_store.h"
#include "json/record.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pwe-dump FILE.pwe KEY-FOLDER\n";
    return 2;
  }
  pw::documents::KeyStore keys{pw::Result<std::filesystem::path>(std::filesystem::path(argv[2]))};
  auto doc = pw::documents::load_verified_document(argv[1], keys);
  if (!doc) {
    std::cerr << "pwe-dump: " << doc.error() << "\n";
    return 1;
  }
  if (!*doc) {
    std::cerr << "pwe-dump: no such file\n";
    return 1;
  }
  std::cout << pw::json::to_compact(**doc) << "\n";
  return 0;
}
