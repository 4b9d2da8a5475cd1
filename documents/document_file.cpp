#include "documents/document_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/fs.h"
#include "base/hex.h"
#include "documents/hex_digits.h"

namespace pw::documents {

namespace {

// Small enough to stay in the processor's cache between the read and the decoding.
constexpr size_t kChunk = 256 * 1024;

// A file's bytes in turn, through one buffer of kChunk bytes.
class ChunkReader {
 public:
  explicit ChunkReader(int fd) : fd_(fd), buffer_(new char[kChunk]) {}

  // The bytes not taken yet: at least `wanted` of them (at most kChunk) unless the file ends first.
  // When fewer are at hand the buffer is filled as far as it and the file go. None on a read error.
  std::optional<std::string_view> peek(size_t wanted) {
    if (end_ - begin_ < wanted) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
      while (end_ < kChunk && !at_end_) {
        const ssize_t n = ::read(fd_, buffer_.get() + end_, kChunk - end_);
        if (n < 0) {
          if (errno == EINTR) continue;
          return std::nullopt;
        }
        if (n == 0) at_end_ = true;
        end_ += static_cast<size_t>(n);
      }
    }
    return std::string_view(buffer_.get() + begin_, end_ - begin_);
  }
  void take(size_t n) { begin_ += n; }

 private:
  int fd_;
  std::unique_ptr<char[]> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool at_end_ = false;
};

// Decodes `digits` hex digits from the reader into out; false at the first byte that is no digit
// or when the file ends first.
bool decode_digits(ChunkReader& in, size_t digits, unsigned char* out) {
  while (digits > 0) {
    auto chunk = in.peek(2);
    if (!chunk) return false;
    const size_t n = std::min(chunk->size(), digits) & ~size_t{1};
    if (n == 0 || !decode_hex_digits(chunk->substr(0, n), out)) return false;
    out += n / 2;
    digits -= n;
    in.take(n);
  }
  return true;
}

}  // namespace

std::optional<WrittenFile> read_written_file(const std::filesystem::path& path) {
  // Only a regular file is opened, and without waiting: a FIFO at a document's name would hold
  // the open for ever, and opening a device can act on it. A link to a regular file is followed.
  auto opened = open_regular_file(AT_FDCWD, path.c_str(), Links::Follow);
  if (!opened || opened->found != RegularFile::Found::Opened) return std::nullopt;
  const struct stat& st = opened->st;
  ChunkReader in(opened->fd.get());

  // The head and the nonce lie in the first chunk.
  auto head = in.peek(kChunk);
  if (!head || !head->starts_with(kWrittenHead)) return std::nullopt;
  const std::string_view after_head = head->substr(kWrittenHead.size());
  const size_t nonce_digits = after_head.find('"');
  if (nonce_digits == std::string_view::npos || !after_head.substr(nonce_digits).starts_with(kWrittenMiddle))
    return std::nullopt;
  auto nonce = hex_decode(after_head.substr(0, nonce_digits));
  if (!nonce) return std::nullopt;

  // The file's size tells the ciphertext's; a file that changes meanwhile fails the checks below.
  const size_t before = kWrittenHead.size() + nonce_digits + kWrittenMiddle.size();
  const auto file_size = static_cast<size_t>(st.st_size);
  if (file_size < before + kWrittenTail.size()) return std::nullopt;
  const size_t digits = file_size - before - kWrittenTail.size();
  if (digits % 2 != 0) return std::nullopt;
  in.take(before);

  WrittenFile file{std::move(*nonce), SecretBuffer(digits / 2)};
  if (!decode_digits(in, digits, reinterpret_cast<unsigned char*>(file.ciphertext.data()))) return std::nullopt;
  auto tail = in.peek(kWrittenTail.size() + 1);
  if (!tail || *tail != kWrittenTail) return std::nullopt;
  return file;
}

}  // namespace pw::documents
