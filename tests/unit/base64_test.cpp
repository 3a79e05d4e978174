/*
 * Checks base64 both ways on text with a non-ASCII character.
 */
#include <gtest/gtest.h>

#include "rest/protocol/base64.hpp"

using namespace orvane::rest;

TEST(Base64, RoundTrip) {
  EXPECT_EQ(Base64Encode("São"), "U8Ojbw==");
  EXPECT_EQ(Base64DecodeLenient("U8Ojbw=="), "São");
}
