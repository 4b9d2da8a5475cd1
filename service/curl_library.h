#pragma once
// libcurl, opened when the first request is sent instead of when the program starts: the libraries
// it brings (two TLS stacks, LDAP, SSH, RTMP and more) cost every start of quillbox about 15 ms
// before its window could show, and most starts send nothing for a while.
#include <curl/curl.h>

namespace pw::service {

// The libcurl functions the HTTP client calls, with their exact types.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_free) free;
};

// The library, opened and globally initialised once; null when it cannot be loaded (the reason is
// written to standard error the first time).
const CurlLibrary* curl_library();

}  // namespace pw::service
