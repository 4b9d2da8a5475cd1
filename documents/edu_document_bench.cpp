// Seals (sign, encrypt, envelope) and opens (read the file, decrypt, parse, verify) a large
// student document: about 300 pages of text and 100,000 edit-history entries. The same run
// measures the raw cryptography of each, so the ratios show what the file, JSON and hex layers
// cost on top of it. Sealing is set against libsodium's SHA-256 over the plaintext and an Ed25519
// signature; opening against the least work the file format needs: the keystream block by block
// (the 64 bytes common to every block hashed once, then one OpenSSL SHA-256 compression per
// 32-byte block) and the Ed25519 verification of the document's signature.
#define OPENSSL_SUPPRESS_DEPRECATED  // SHA256_Transform: one compression, as the yardstick needs
#include <benchmark/benchmark.h>
#include <openssl/sha.h>
#include <sodium.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/bench_ratio.h"
#include "base/fs.h"
#include "documents/edu_document.h"
#include "base/hex.h"

namespace {

using namespace pw::documents;

constexpr size_t kPages = 300;
constexpr size_t kCharsPerPage = 3000;
constexpr size_t kHistoryEntries = 100000;

const Seed kSeed = [] {
  Seed s{};
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i * 7 + 1);
  return s;
}();

EduDocumentPayload make_payload() {
  EduDocumentPayload p;
  p.assignment_id = "assignment-1";
  p.assignment_title = "A long essay";
  p.assignment_course = "English";
  p.student_name = "Ana Example";
  const std::string sentence = "The quick brown fox jumps over the lazy dog, \xC3\xA9t\xC3\xA9 \"quoted\". ";
  std::string text;
  text.reserve(kPages * kCharsPerPage);
  for (size_t page = 0; page < kPages; ++page) {
    while (text.size() < (page + 1) * kCharsPerPage) text += sentence;
    text += "\n\n";
  }
  p.document = new_document_payload("");
  p.document.markdown = std::move(text);
  p.document.doc_history.reserve(kHistoryEntries);
  for (size_t i = 0; i < kHistoryEntries; ++i) {
    pw::json::Object e;
    e.emplace("absolute_wall_ms", pw::json::Value(uint64_t{1714550400000} + i * 37));
    e.emplace("del", pw::json::Value(i % 7 == 0 ? "old" : ""));
    e.emplace("ins", pw::json::Value(i % 3 == 0 ? "word " : "a"));
    e.emplace("pos", pw::json::Value(uint64_t{i * 9}));
    e.emplace("t", pw::json::Value(uint64_t{i * 250}));
    p.document.doc_history.emplace_back(std::move(e));
  }
  for (uint64_t i = 0; i < 200; ++i) p.url_history.push_back(UrlVisit{i, "https://example.org/page", true, "embedded_navigation"});
  return p;
}

struct Fixture {
  std::filesystem::path dir;
  KeyStore keys{[this]() -> pw::Result<std::filesystem::path> { return dir; }};
  EduDocumentPayload payload = make_payload();
  std::string nonce = std::string(16, '\x5a');
  std::string file_text;
  std::filesystem::path file;  // file_text on disk, as the program opens it
  std::string plaintext;       // the compact signed record that the keystream covers
  std::string message;         // the signed payload
  Signature signature{};

  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pw-documents-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    (void)pw::write_file_atomic(dir / "signing-key.hex",
                          pw::hex_encode(std::string_view(reinterpret_cast<const char*>(kSeed.data()), kSeed.size())), 0600);
    SigningKey key = *keys.get_signing_key();
    EduDocument doc = sign_payload(payload, key);
    plaintext = pw::json::to_compact(doc);
    message = payload_signing_bytes(payload);
    signature = key.sign(message);
    file_text = encrypted_document_text(doc, *keys.derive_document_key(), nonce);
    file = dir / "document.pwe";
    (void)pw::write_file_atomic(file, file_text, 0600);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

// The keystream over `size` bytes exactly as the file format defines it, and nothing more: label,
// key and nonce (74 bytes with a 16-byte nonce) make one whole SHA-256 block, hashed once; each
// keystream block is then one compression of the rest, its counter and the padding. The blocks
// are folded together so that none can be left out.
class RawKeystream {
 public:
  RawKeystream(const DocumentKey& key, std::string_view nonce) {
    unsigned char prefix[kKeystreamLabel.size() + 32 + 16];
    if (nonce.size() != 16) std::abort();
    std::memcpy(prefix, kKeystreamLabel.data(), kKeystreamLabel.size());
    std::memcpy(prefix + kKeystreamLabel.size(), key.data(), key.size());
    std::memcpy(prefix + kKeystreamLabel.size() + key.size(), nonce.data(), nonce.size());
    SHA256_Init(&head_);
    SHA256_Transform(&head_, prefix);
    rest_ = sizeof prefix - 64;
    std::memcpy(tail_, prefix + 64, rest_);
    tail_[rest_ + 8] = 0x80;
    const uint64_t bits = (sizeof prefix + 8) * 8;
    for (int b = 0; b < 8; ++b) tail_[63 - b] = static_cast<unsigned char>(bits >> (8 * b));
  }
  uint32_t fold(size_t size) {
    uint32_t folded = 0;
    for (uint64_t i = 0; i * 32 < size; ++i) {
      for (int b = 0; b < 8; ++b) tail_[rest_ + b] = static_cast<unsigned char>(i >> (8 * b));
      SHA256_CTX ctx = head_;
      SHA256_Transform(&ctx, tail_);
      for (uint32_t word : ctx.h) folded ^= word;
    }
    return folded;
  }

 private:
  SHA256_CTX head_{};
  unsigned char tail_[64] = {};
  size_t rest_ = 0;
};

// The yardstick must hash what the file format hashes: its folded blocks match those of the
// program's own keystream.
bool raw_keystream_matches(Fixture& f) {
  const DocumentKey doc_key = *f.keys.derive_document_key();
  constexpr size_t kSize = 5 * 32;
  const std::string stream = apply_keystream(std::string(kSize, '\0'), doc_key, f.nonce);
  uint32_t folded = 0;
  for (size_t at = 0; at < kSize; at += 4)
    folded ^= static_cast<uint32_t>(static_cast<unsigned char>(stream[at])) << 24 |
              static_cast<uint32_t>(static_cast<unsigned char>(stream[at + 1])) << 16 |
              static_cast<uint32_t>(static_cast<unsigned char>(stream[at + 2])) << 8 |
              static_cast<uint32_t>(static_cast<unsigned char>(stream[at + 3]));
  return RawKeystream(doc_key, f.nonce).fold(kSize) == folded;
}

// What opening costs at the least: the keystream and the verification of the real signature.
void raw_open_crypto(Fixture& f, const DocumentKey& doc_key, const PublicKey& pk) {
  RawKeystream stream(doc_key, f.nonce);
  uint32_t folded = stream.fold(f.plaintext.size());
  bool ok = verify_signature(f.message, f.signature, pk);
  benchmark::DoNotOptimize(folded);
  benchmark::DoNotOptimize(ok);
}

// Opening as the program does: the file read, decrypted, parsed and verified.
bool open_document_file(Fixture& f) {
  auto doc = load_edu_document(f.file, f.keys);
  return doc && doc->has_value();
}

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_SealDocument(benchmark::State& state) {
  Fixture& f = fixture();
  SigningKey key = *f.keys.get_signing_key();
  DocumentKey doc_key = *f.keys.derive_document_key();
  for (auto _ : state) {
    std::string text = sealed_document_text(f.payload, key, doc_key, f.nonce);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.plaintext.size()));
  state.counters["file_MB"] = static_cast<double>(f.file_text.size()) / 1e6;
}

void BM_OpenDocument(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (!open_document_file(f)) state.SkipWithError("document did not open");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.plaintext.size()));
}

// Sealing's cryptography alone: SHA-256 over the plaintext and an Ed25519 signature of the message.
void BM_RawSealCrypto(benchmark::State& state) {
  Fixture& f = fixture();
  SigningKey key(kSeed);
  unsigned char digest[crypto_hash_sha256_BYTES];
  for (auto _ : state) {
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(f.plaintext.data()), f.plaintext.size());
    Signature sig = key.sign(f.message);
    benchmark::DoNotOptimize(digest);
    benchmark::DoNotOptimize(sig);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.plaintext.size()));
}

// Opening's cryptography alone: the keystream and the Ed25519 verification.
void BM_RawOpenCrypto(benchmark::State& state) {
  Fixture& f = fixture();
  const DocumentKey doc_key = *f.keys.derive_document_key();
  const PublicKey pk = f.keys.get_signing_key()->public_key();
  for (auto _ : state) raw_open_crypto(f, doc_key, pk);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.plaintext.size()));
}

void BM_RawKeystream(benchmark::State& state) {
  Fixture& f = fixture();
  RawKeystream stream(*f.keys.derive_document_key(), f.nonce);
  for (auto _ : state) {
    uint32_t folded = stream.fold(f.plaintext.size());
    benchmark::DoNotOptimize(folded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.plaintext.size()));
}

void BM_RawSha256(benchmark::State& state) {
  Fixture& f = fixture();
  unsigned char digest[crypto_hash_sha256_BYTES];
  for (auto _ : state) {
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(f.plaintext.data()), f.plaintext.size());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.plaintext.size()));
}

void BM_RawEd25519Sign(benchmark::State& state) {
  Fixture& f = fixture();
  SigningKey key(kSeed);
  for (auto _ : state) {
    Signature sig = key.sign(f.message);
    benchmark::DoNotOptimize(sig);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.message.size()));
}

void BM_RawEd25519Verify(benchmark::State& state) {
  Fixture& f = fixture();
  SigningKey key(kSeed);
  Signature sig = key.sign(f.message);
  for (auto _ : state) {
    bool ok = verify_signature(f.message, sig, key.public_key());
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.message.size()));
}

BENCHMARK(BM_SealDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSealCrypto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawOpenCrypto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawKeystream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSha256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawEd25519Sign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawEd25519Verify)->Unit(benchmark::kMillisecond);

// The machine is often shared: every figure is printed with the load it was measured under.
double load_average() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

void print_load_warning(double load) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  if (load > cores / 2.0)
    std::printf("warning: load average %.1f is above half of the %u cores: the figures are unreliable\n", load, cores);
}

struct Paired {
  double ratio = 0;         // median of the rounds' ratios
  double low = 0, high = 0;  // their range
  double whole_ms = 0, raw_ms = 0;  // medians of each side
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// On a loaded machine, benchmarks run one after the other see different loads. Here each round
// runs the whole operation and its raw cryptography back to back, taking turns at going first,
// and the median of the rounds' ratios is reported. The first rounds only warm up.
template <typename Whole, typename Raw>
Paired paired_rounds(int rounds, Whole whole, Raw raw) {
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  constexpr int kWarmUp = 2;
  std::vector<double> ratios, wholes, raws;
  for (int r = 0; r < kWarmUp + rounds; ++r) {
    double whole_ms = 0, raw_ms = 0;
    for (int side = 0; side < 2; ++side) {
      const bool whole_now = (side == 0) == (r % 2 == 0);
      const auto t0 = Clock::now();
      if (whole_now) whole(); else raw();
      (whole_now ? whole_ms : raw_ms) = ms(Clock::now() - t0);
    }
    if (r < kWarmUp) continue;
    ratios.push_back(whole_ms / raw_ms);
    wholes.push_back(whole_ms);
    raws.push_back(raw_ms);
  }
  Paired p;
  p.ratio = median(ratios);
  p.low = *std::min_element(ratios.begin(), ratios.end());
  p.high = *std::max_element(ratios.begin(), ratios.end());
  p.whole_ms = median(wholes);
  p.raw_ms = median(raws);
  return p;
}

void print_paired(const char* label, const Paired& p, int rounds, double goal, double load) {
  std::printf("ratio %s, side by side: %.3f (median of %d rounds, range %.2f to %.2f; %.1f against %.1f ms; "
              "load %.1f; goal: at most %.1f: %s)\n",
              label, p.ratio, rounds, p.low, p.high, p.whole_ms, p.raw_ms, load, goal, p.ratio <= goal ? "met" : "not met");
}

void print_paired_ratios() {
  constexpr int kRounds = 21;
  constexpr double kGoal = 1.5;
  Fixture& f = fixture();
  SigningKey key = *f.keys.get_signing_key();
  DocumentKey doc_key = *f.keys.derive_document_key();
  PublicKey pk = key.public_key();
  unsigned char digest[crypto_hash_sha256_BYTES];
  const double load_before = load_average();
  const Paired seal = paired_rounds(
      kRounds,
      [&] {
        std::string text = sealed_document_text(f.payload, key, doc_key, f.nonce);
        benchmark::DoNotOptimize(text);
      },
      [&] {
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(f.plaintext.data()), f.plaintext.size());
        benchmark::DoNotOptimize(digest);
        Signature s = key.sign(f.message);
        benchmark::DoNotOptimize(s);
      });
  const Paired open = paired_rounds(
      kRounds,
      [&] {
        bool ok = open_document_file(f);
        benchmark::DoNotOptimize(ok);
      },
      [&] { raw_open_crypto(f, doc_key, pk); });
  const double load = std::max(load_before, load_average());
  print_paired("seal / raw SHA-256 + Ed25519 sign", seal, kRounds, kGoal, load);
  print_paired("open / raw keystream + Ed25519 verify", open, kRounds, kGoal, load);
  print_load_warning(load);
}

}  // namespace

int main(int argc, char** argv) {
  if (!raw_keystream_matches(fixture())) {
    std::fprintf(stderr, "the raw keystream differs from the document keystream\n");
    return 1;
  }
  // How many times the raw cryptography the whole seal or open takes.
  const int status = pw::bench::run_with_ratios(
      argc, argv,
      {{"seal time / raw SHA-256 + Ed25519 sign time", "BM_SealDocument", "BM_RawSealCrypto"},
       {"open time / raw keystream + Ed25519 verify time", "BM_OpenDocument", "BM_RawOpenCrypto"}});
  print_paired_ratios();
  return status;
}
