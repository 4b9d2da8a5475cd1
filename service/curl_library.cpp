#include "service/curl_library.h"

#include <dlfcn.h>

#include <cstdio>

#include <string>

#include "base/result.h"

namespace pw::service {

namespace {

// The run-time library of the packaged libcurl (Debian's libcurl4).
constexpr const char* kLibraryName = "libcurl.so.4";

// Fills one entry of the table; the first name not found is kept for the error.
template <typename F>
void bind(void* handle, const char* name, F& slot, std::string& missing) {
  slot = reinterpret_cast<F>(dlsym(handle, name));
  if (!slot && missing.empty()) missing = name;
}

Result<CurlLibrary> open_curl() {
  // Lazy binding, as when the program was linked with it: binding all of its libraries' symbols at
  // once costs a short-lived quillpost more than the few functions it calls. Local: its symbols
  // are reached only through the table.
  void* handle = dlopen(kLibraryName, RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return error(std::string("cannot load ") + kLibraryName + ": " + (why ? why : "unknown error"));
  }
  CurlLibrary lib{};
  std::string missing;
  bind(handle, "curl_global_init", lib.global_init, missing);
  bind(handle, "curl_easy_init", lib.easy_init, missing);
  bind(handle, "curl_easy_setopt", lib.easy_setopt, missing);
  bind(handle, "curl_easy_perform", lib.easy_perform, missing);
  bind(handle, "curl_easy_getinfo", lib.easy_getinfo, missing);
  bind(handle, "curl_easy_cleanup", lib.easy_cleanup, missing);
  bind(handle, "curl_slist_append", lib.slist_append, missing);
  bind(handle, "curl_slist_free_all", lib.slist_free_all, missing);
  bind(handle, "curl_url", lib.url, missing);
  bind(handle, "curl_url_cleanup", lib.url_cleanup, missing);
  bind(handle, "curl_url_get", lib.url_get, missing);
  bind(handle, "curl_url_set", lib.url_set, missing);
  bind(handle, "curl_free", lib.free, missing);
  // The handle stays open for the life of the process: the table points into it.
  if (!missing.empty()) return error(std::string(kLibraryName) + " has no " + missing);
  // As when it was linked: a failed global set-up leaves each request to fail on its own.
  (void)lib.global_init(CURL_GLOBAL_DEFAULT);
  return lib;
}

}  // namespace

const CurlLibrary* curl_library() {
  static const Result<CurlLibrary> opened = [] {
    Result<CurlLibrary> lib = open_curl();
    // Requests answer "builder error"; the reason is written once, where an installer can see it.
    if (!lib) std::fprintf(stderr, "http: %s\n", lib.error().c_str());
    return lib;
  }();
  return opened ? &*opened : nullptr;
}

}  // namespace pw::service
