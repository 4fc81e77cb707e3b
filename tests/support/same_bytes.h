// The GoogleTest face of a byte comparison: equal, or a failure that names
// the first differing byte and shows both sides in hex around it.
#ifndef ZELVRIN_TESTS_SUPPORT_SAME_BYTES_H_
#define ZELVRIN_TESTS_SUPPORT_SAME_BYTES_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/test_content.h"

namespace zelvrin_test {

::testing::AssertionResult SameBytes(const std::string& expected, const std::string& actual);
::testing::AssertionResult SameBytes(const Bytes& expected, const Bytes& actual);
::testing::AssertionResult SameBytes(const Bytes& expected, const uint8_t* actual, size_t size);

}  // namespace zelvrin_test

#endif  // ZELVRIN_TESTS_SUPPORT_SAME_BYTES_H_
