/*
 * Wraps OpenSSL's EVP digest interface for incremental hashing, with the one-call and hexadecimal
 * helpers built on the same class. A failed OpenSSL call becomes an exception, so a caller never
 * receives a partial digest.
 */
#include "kelvo/platform/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace kelvo::platform {

namespace {
EVP_MD_CTX* ctx_of(void* p) { return static_cast<EVP_MD_CTX*>(p); }
}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_of(ctx_), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available from the system crypto library");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_of(ctx_)); }

void Sha256::update(std::span<const std::byte> bytes) {
  // No bytes leave the hash unchanged, and an empty span may carry a null pointer, which thus
  // never reaches OpenSSL.
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(ctx_of(ctx_), bytes.data(), bytes.size()) != 1) throw std::runtime_error("SHA-256 update failed");
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  // The length check confirms that all 32 bytes were filled in.
  if (EVP_DigestFinal_ex(ctx_of(ctx_), out.data(), &len) != 1 || len != out.size()) {
    throw std::runtime_error("SHA-256 finish failed");
  }
  return out;
}

Sha256Digest sha256(std::span<const std::byte> bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

std::string to_lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // High half first: 0xba gives 'b' (11), then 'a' (10).
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

std::string sha256_hex(std::span<const std::byte> bytes) {
  const Sha256Digest d = sha256(bytes);
  return to_lower_hex(d);
}

std::string sha256_hex(std::string_view bytes) {
  return sha256_hex(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

}  // namespace kelvo::platform
