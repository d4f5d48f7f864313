/*
 * Checks Md5Hex and the incremental Md5Context against the RFC 1321 test vectors. The incremental
 * test feeds each input in several piece sizes. The last test covers calls made outside an
 * Init-to-Finish cycle.
 */
#include "runtime/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace runtime {
namespace {

struct Vector {
  const char* input;
  const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Vector kVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5Test, OneShotMatchesVectors) {
  for (const Vector& v : kVectors) EXPECT_EQ(Md5Hex(v.input), v.digest) << v.input;
}

TEST(Md5Test, ContextInPiecesMatchesVectors) {
  Md5Context context;
  for (const Vector& v : kVectors) {
    const std::string input = v.input;
    // Sizes 1, 7 and 64 split the input at odd places and at whole blocks. For example, 26 letters
    // in pieces of 7 are fed as 7, 7, 7 and 5; std::min shortens the last piece.
    for (size_t piece : {1u, 7u, 64u}) {
      // One context is reused for every case, so Init must fully reset it. For the empty input no
      // Update runs, and Finish alone must give the empty-string digest.
      ASSERT_TRUE(context.Init());
      for (size_t at = 0; at < input.size(); at += piece) {
        ASSERT_TRUE(context.Update(input.data() + at, std::min(piece, input.size() - at)));
      }
      EXPECT_EQ(context.Finish(), v.digest) << v.input << " in pieces of " << piece;
    }
  }
}

TEST(Md5Test, FinishWithoutInitIsEmpty) {
  Md5Context context;
  // Before Init, Update fails and Finish returns an empty string instead of a digest.
  EXPECT_FALSE(context.Update("a", 1));
  EXPECT_EQ(context.Finish(), "");
  ASSERT_TRUE(context.Init());
  EXPECT_EQ(context.Finish(), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(context.Finish(), "");  // A finished context needs a new Init.
}

}  // namespace
}  // namespace runtime
