// What the command bodies work on: the local store and the signing key, made once at start-up
// from the folders resolved then.
#pragma once

#include "base/app_paths.h"
#include "documents/key_store.h"
#include "workflow/store.h"

namespace pw::workflow {

struct Workspace {
  explicit Workspace(const AppPaths& folders) : paths(folders), store(folders.app_data), keys(folders.key_folder) {}
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  AppPaths paths;
  Store store;
  documents::KeyStore keys;
};

}  // namespace pw::workflow
