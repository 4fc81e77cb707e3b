// The LZSS encoder as the tests and sample images call it: the project's
// encoder on byte vectors, or a stream of literals alone where a test needs
// the longest stream for a size.
#ifndef ZELVRIN_TESTS_SUPPORT_LZSS_ENCODER_H_
#define ZELVRIN_TESTS_SUPPORT_LZSS_ENCODER_H_

#include <cstdint>
#include <vector>

namespace zelvrin_test {

struct LzssEncodeOptions {
  bool literalsOnly = false;  // every token a literal: the longest stream for a size
};

// Encodes `content` (at most 65,535 bytes) so that the decoder, starting from
// its pre-filled window with unknown bytes at positions 4078-4095, expands it
// back exactly.
std::vector<uint8_t> EncodeLzss(const std::vector<uint8_t>& content,
                                const LzssEncodeOptions& options = LzssEncodeOptions());

}  // namespace zelvrin_test

#endif  // ZELVRIN_TESTS_SUPPORT_LZSS_ENCODER_H_
