#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <set>

#include "common/hex.h"

namespace varevo::platform {
namespace {

TEST(CryptoTest, KnownDigests) {
  EXPECT_EQ(hexEncode(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hexEncode(sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(hexEncode(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hexEncode(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(CryptoTest, IncrementalHashEqualsOneShot) {
  std::string data;
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 31);
  sha256Hasher hasher;
  for (size_t at = 0; at < data.size(); at += 4093) hasher.update(std::string_view(data).substr(at, 4093));
  EXPECT_EQ(hasher.finish(), sha256(data));
}

TEST(CryptoTest, RandomBytesHaveTheLengthAndDiffer) {
  EXPECT_EQ(randomBytes(0), "");
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    std::string bytes = randomBytes(32);
    ASSERT_EQ(bytes.size(), 32u);
    seen.insert(bytes);
  }
  EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
}  // namespace varevo::platform
