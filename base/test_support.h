// Small helpers shared by tests: a throw-away folder, a private home with the program's folders in
// it, a scoped environment variable, whole-file reads and writes, a real-time wait, and Ed25519
// signatures an ordinary signer never makes (a test that uses those links libsodium).
#pragma once

#include <sodium.h>
#include <stdlib.h>
#include <time.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/app_dirs.h"
#include "base/app_paths.h"
#include "base/debug_log.h"
#include "base/fs.h"

namespace pw::test {

// A new folder under /tmp, removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir() {
    std::string name = (std::filesystem::temp_directory_path() / "pw-test-XXXXXX").string();
    if (::mkdtemp(name.data())) path_ = name;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // A test may have closed the folder to check a refusal; open it again so it can be removed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A private home for one test: a throw-away folder and the program's folders inside it
// (AppPaths::under). The debug log writes to the folder's application data while it lives.
class TempHome {
 public:
  TempHome() : paths_(AppPaths::under(dir_.path())) { configure_debug_log(app_dir() / kLogsFolder); }
  ~TempHome() { configure_debug_log(std::nullopt); }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  const AppPaths& paths() const { return paths_; }
  std::filesystem::path app_dir() const { return *paths_.app_data; }
  std::filesystem::path key_folder() const { return *paths_.key_folder; }
  std::filesystem::path debug_log_file() const { return app_dir() / kLogsFolder / "student-debug.log"; }

 private:
  TempDir dir_;
  AppPaths paths_;
};

// Sets (or clears) an environment variable and gives it back its old value when the test ends, so
// tests in one program never see each other's settings.
class ScopedEnv {
 public:
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* v = ::getenv(name)) old_ = v;
  }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name) { set(value); }
  ~ScopedEnv() { restore(); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& value) const { ::setenv(name_, value.c_str(), 1); }
  void unset() const { ::unsetenv(name_); }
  void restore() const {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// TZ for the test, given back when the test ends; the C library reads it again both times.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& zone) : tz_("TZ", zone) { ::tzset(); }
  ~ScopedTimeZone() {
    tz_.restore();
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  ScopedEnv tz_;
};

// ---------------------------------------------------------------- files

// A file of the build tree by its path inside it: ctest gives the tests the tree's folder in
// PW_BUILD_DIR. It is not compiled in, since a compile that names the checkout's folder is one that
// no other checkout can take from the compiler cache.
inline std::filesystem::path built_file(const std::filesystem::path& inside) {
  const char* root = ::getenv("PW_BUILD_DIR");
  return root ? std::filesystem::path(root) / inside : "<PW_BUILD_DIR is not set>" / inside;
}

// Where a failure should show in the compared text rather than stop the test.
// The whole file, or "<error text>" when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  auto r = read_file(p);
  return r ? *r : "<" + r.error() + ">";
}

// Replaces the file's content in place (no atomic rename: tests use it to plant exact bytes).
inline void spit(const std::filesystem::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// ---------------------------------------------------------------- waiting

// Waits (in real time, for another thread) until the condition holds or 30 s have passed. It
// returns as soon as the condition holds; the long limit is for slow, loaded or sanitized runs.
template <class F>
bool eventually(F&& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The debug log's lines without their time stamps: "<event> <details>".
inline std::vector<std::string> debug_log_events(const TempHome& home) {
  auto text = read_file(home.debug_log_file());
  std::vector<std::string> out;
  if (!text) return out;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
  return out;
}

// ---------------------------------------------------------------- Ed25519 signatures
// Built from libsodium's raw curve operations.
using Scalar = std::array<uint8_t, 32>;
using Point = std::array<uint8_t, 32>;
using Ed25519Signature = std::array<uint8_t, 64>;

// The encoding of the identity point, the neutral element of the group (a point of order 1).
inline constexpr Point kIdentityPoint = {1};

// The secret scalar a seed stands for: the first half of SHA-512(seed), clamped, reduced mod L.
inline Scalar secret_scalar_of_seed(const uint8_t* seed) {
  uint8_t wide[64] = {};
  crypto_hash_sha512(wide, seed, 32);
  wide[0] &= 248;
  wide[31] &= 127;
  wide[31] |= 64;
  std::memset(wide + 32, 0, 32);
  Scalar a{};
  crypto_core_ed25519_scalar_reduce(a.data(), wide);
  return a;
}

inline Point public_point_of(const Scalar& a) {
  Point p{};
  crypto_scalarmult_ed25519_base_noclamp(p.data(), a.data());
  return p;
}

// k = SHA-512(R || A || M) mod L.
inline Scalar challenge(const Point& r, const Point& a, std::string_view message) {
  crypto_hash_sha512_state st;
  crypto_hash_sha512_init(&st);
  crypto_hash_sha512_update(&st, r.data(), r.size());
  crypto_hash_sha512_update(&st, a.data(), a.size());
  crypto_hash_sha512_update(&st, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  uint8_t wide[64];
  crypto_hash_sha512_final(&st, wide);
  Scalar k{};
  crypto_core_ed25519_scalar_reduce(k.data(), wide);
  return k;
}

// A valid signature under A = [a]B whose first half R is the identity point: with the nonce
// r = 0, S = k*a mod L, and [S]B = R + [k]A holds.
inline Ed25519Signature sign_with_identity_r(const Scalar& a, std::string_view message) {
  const Scalar k = challenge(kIdentityPoint, public_point_of(a), message);
  Ed25519Signature sig{};
  std::memcpy(sig.data(), kIdentityPoint.data(), 32);
  crypto_core_ed25519_scalar_mul(sig.data() + 32, k.data(), a.data());
  return sig;
}

}  // namespace pw::test
