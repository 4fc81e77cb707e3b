// Byte comparison as a GoogleTest assertion.
#include "tests/support/same_bytes.h"

namespace zelvrin_test {

namespace {

::testing::AssertionResult Compare(const uint8_t* expected, size_t expectedSize,
                                   const uint8_t* actual, size_t actualSize) {
  // FirstDifference gives "" only when the sizes and every byte match. An empty text is the one
  // success case, and any other text becomes the failure message unchanged.
  std::string difference = FirstDifference(expected, expectedSize, actual, actualSize);
  if (difference.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << difference;
}

}  // namespace

::testing::AssertionResult SameBytes(const std::string& expected, const std::string& actual) {
  // The string's chars are read as unsigned bytes, so text from a run's streams and binary content
  // go through the same comparison and the same hex view.
  return Compare((const uint8_t*)expected.data(), expected.size(), (const uint8_t*)actual.data(),
                 actual.size());
}

::testing::AssertionResult SameBytes(const Bytes& expected, const Bytes& actual) {
  return Compare(expected.data(), expected.size(), actual.data(), actual.size());
}

::testing::AssertionResult SameBytes(const Bytes& expected, const uint8_t* actual, size_t size) {
  return Compare(expected.data(), expected.size(), actual, size);
}

}  // namespace zelvrin_test
