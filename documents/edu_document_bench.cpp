// Seals (sign, encrypt, envelope) and opens (read, decrypt, parse, verify) a large student
// document: about 300 pages of text and 100,000 edit-history entries. The same run measures
// libsodium's raw SHA-256 and Ed25519 over the same bytes, so the ratio shows what the JSON, hex
// and keystream layers cost on top of the cryptography itself.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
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
  std::string plaintext;  // the compact signed record that the keystream covers
  std::string message;    // the signed payload

  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pw-documents-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    (void)pw::write_file_atomic(dir / "signing-key.hex",
                          pw::hex_encode(std::string_view(reinterpret_cast<const char*>(kSeed.data()), kSeed.size())), 0600);
    SigningKey key = *keys.get_signing_key();
    EduDocument doc = sign_payload(payload, key);
    plaintext = pw::json::to_compact(doc);
    message = payload_signing_bytes(payload);
    file_text = encrypted_document_text(doc, *keys.derive_document_key(), nonce);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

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
  PublicKey pk = f.keys.get_signing_key()->public_key();
  for (auto _ : state) {
    auto doc = read_edu_document_text(f.file_text, f.keys);
    if (!doc || !verify_document_signature(*doc, pk)) state.SkipWithError("document did not open");
    benchmark::DoNotOptimize(doc);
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

// Opening's cryptography alone: SHA-256 over the plaintext and an Ed25519 verification.
void BM_RawOpenCrypto(benchmark::State& state) {
  Fixture& f = fixture();
  SigningKey key(kSeed);
  Signature sig = key.sign(f.message);
  unsigned char digest[crypto_hash_sha256_BYTES];
  for (auto _ : state) {
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(f.plaintext.data()), f.plaintext.size());
    bool ok = verify_signature(f.message, sig, key.public_key());
    benchmark::DoNotOptimize(digest);
    benchmark::DoNotOptimize(ok);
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
BENCHMARK(BM_RawSha256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawEd25519Sign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawEd25519Verify)->Unit(benchmark::kMillisecond);

// On a loaded machine, benchmarks run one after the other see different loads. Here each round
// runs the whole operation and its raw cryptography back to back, and the median of the rounds'
// ratios is reported.
template <typename Whole, typename Raw>
double paired_median_ratio(int rounds, Whole whole, Raw raw) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = Clock::now();
    whole();
    const auto t1 = Clock::now();
    raw();
    const auto t2 = Clock::now();
    ratios.push_back(std::chrono::duration<double>(t1 - t0).count() / std::chrono::duration<double>(t2 - t1).count());
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

void print_paired_ratios() {
  constexpr int kRounds = 15;
  Fixture& f = fixture();
  SigningKey key = *f.keys.get_signing_key();
  DocumentKey doc_key = *f.keys.derive_document_key();
  PublicKey pk = key.public_key();
  const Signature sig = key.sign(f.message);
  unsigned char digest[crypto_hash_sha256_BYTES];
  auto raw_sha = [&] {
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(f.plaintext.data()), f.plaintext.size());
    benchmark::DoNotOptimize(digest);
  };
  const double seal = paired_median_ratio(
      kRounds,
      [&] {
        std::string text = sealed_document_text(f.payload, key, doc_key, f.nonce);
        benchmark::DoNotOptimize(text);
      },
      [&] {
        raw_sha();
        Signature s = key.sign(f.message);
        benchmark::DoNotOptimize(s);
      });
  const double open = paired_median_ratio(
      kRounds,
      [&] {
        auto doc = read_edu_document_text(f.file_text, f.keys);
        bool ok = doc && verify_document_signature(*doc, pk);
        benchmark::DoNotOptimize(ok);
      },
      [&] {
        raw_sha();
        bool ok = verify_signature(f.message, sig, pk);
        benchmark::DoNotOptimize(ok);
      });
  std::printf("ratio seal / raw SHA-256 + Ed25519 sign, side by side: %.3f (median of %d rounds; goal: at most 1.5)\n",
              seal, kRounds);
  std::printf("ratio open / raw SHA-256 + Ed25519 verify, side by side: %.3f (median of %d rounds; goal: at most 1.5)\n",
              open, kRounds);
}

}  // namespace

int main(int argc, char** argv) {
  // How many times the raw SHA-256 + Ed25519 cost the whole seal or open takes.
  const int status = pw::bench::run_with_ratios(
      argc, argv,
      {{"seal time / raw SHA-256 + Ed25519 sign time", "BM_SealDocument", "BM_RawSealCrypto"},
       {"open time / raw SHA-256 + Ed25519 verify time", "BM_OpenDocument", "BM_RawOpenCrypto"}});
  print_paired_ratios();
  return status;
}
