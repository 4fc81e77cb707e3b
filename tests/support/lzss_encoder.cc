// The test-side face of the LZSS encoder.
#include "tests/support/lzss_encoder.h"

#include "lzss/lzss_encoder.h"

namespace zelvrin_test {

std::vector<uint8_t> EncodeLzss(const std::vector<uint8_t>& content,
                                const LzssEncodeOptions& options) {
  std::vector<uint8_t> stream;
  if (options.literalsOnly) {
    // One flag byte FF before each group of up to eight literals.
    for (size_t i = 0; i < content.size(); ++i) {
      if (i % 8 == 0) stream.push_back(0xFF);
      stream.push_back(content[i]);
    }
    return stream;
  }
  stream.resize(kLzssMaxStreamSize);
  int length = ::EncodeLzss(content.data(), (int)content.size(), stream.data());
  stream.resize(length > 0 ? (size_t)length : 0);
  return stream;
}

}  // namespace zelvrin_test
