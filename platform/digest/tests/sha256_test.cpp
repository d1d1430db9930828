// Known answers from the SHA-256 standard's examples, and incremental
// hashing across odd chunk boundaries.

#include <gtest/gtest.h>

#include <string>

#include "kelvo/platform/sha256.hpp"

namespace kelvo::platform {
namespace {

TEST(Sha256, known_answers) {
  EXPECT_EQ(sha256_hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // At 56 bytes, the message leaves no room in its 64-byte block for the padding byte and 8-byte
  // length, so padding spills into a second block.
  EXPECT_EQ(sha256_hex(std::string_view("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, incremental_equals_one_shot) {
  std::string data;
  for (int i = 0; i < 100000; ++i) data.push_back(static_cast<char>((i * 131) ^ (i >> 7)));
  Sha256 h;
  std::size_t at = 0;
  // Chunks grow as 1, 4, 13, 40, 121, so they end at 1, 5, 18, 58, 179, off the 64-byte block
  // boundaries; the last is cut to what remains.
  for (std::size_t step = 1; at < data.size(); step = step * 3 + 1) {
    const std::size_t n = std::min(step, data.size() - at);
    h.update(std::string_view(data).substr(at, n));
    at += n;
  }
  const Sha256Digest d = h.finish();
  EXPECT_EQ(to_lower_hex(d), sha256_hex(data));
}

}  // namespace
}  // namespace kelvo::platform
