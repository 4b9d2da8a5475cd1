/*
 * Decodes one complete brotli stream held in memory into a string: all input is handed to the
 * decoder at once, and output is drained through a 16 KiB stack buffer until the decoder reports
 * success, a need for more input, or an error.
 */
#include "platform/shell/brotli.h"

#include <brotli/decode.h>

#include <memory>

namespace pw::shell {

Result<std::string> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> st(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!st) return error("brotli: out of memory");
  std::string out;
  size_t avail_in = compressed.size();
  auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  uint8_t buf[16384];
  for (;;) {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(st.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Keeps whatever this round produced; a needs-more-output result simply loops again with the
    // buffer emptied.
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (avail_in != 0) return error("brotli: trailing data after the stream");
      return out;
    }
    // All input was already supplied, so needing more means the stream stopped early.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return error("brotli: truncated stream");
    if (r == BROTLI_DECODER_RESULT_ERROR) {
      return error(std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st.get())));
    }
  }
}

}  // namespace pw::shell
