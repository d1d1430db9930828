#pragma once
// SHA-256 in one call or incrementally. Digests are usually handled as 64
// lowercase hexadecimal digits, the form files are named and compared by.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelvo::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental hashing: update any number of times, then finish once. A
// hasher that the system library cannot set up throws std::runtime_error (a
// broken installation, not bad input; the program's top level ends on it).
class Sha256 {
public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::byte> bytes);
  void update(std::string_view bytes) { update(std::as_bytes(std::span(bytes.data(), bytes.size()))); }
  Sha256Digest finish();

private:
  void* ctx_;  // EVP_MD_CTX, kept opaque so callers need no OpenSSL headers
};

Sha256Digest sha256(std::span<const std::byte> bytes);
// 64 lowercase hexadecimal digits.
std::string sha256_hex(std::span<const std::byte> bytes);
std::string sha256_hex(std::string_view bytes);
std::string to_lower_hex(std::span<const std::uint8_t> bytes);

}  // namespace kelvo::platform
