/*
 * Checks that decodeDefault gives two plain letters back unchanged.
 */
#include <gtest/gtest.h>
#include "decode/decode.h"
TEST(Smoke, X) { EXPECT_EQ(decode::decodeDefault("hi").text, "hi"); }
