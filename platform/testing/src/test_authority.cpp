/*
 * Builds a throwaway certificate authority in memory and issues TLS server identities from it. The
 * constructor makes a P-256 key and a self-signed root; each issued identity gets a fresh key and
 * a certificate signed with the root's key, both returned as PEM text. Certificates go through the
 * same order: fields and public key, then extensions, then the signature. A failed checked step
 * throws std::runtime_error naming the step.
 */
#include "kelvo/platform/test_authority.hpp"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

namespace kelvo::platform::testing {

namespace {

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate authority: ") + what + " failed");
}

std::unique_ptr<EVP_PKEY, PkeyDeleter> make_key() {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  require(ext != nullptr, "extension");
  // X509_add_ext stores a copy, so the extension is freed here whether or not adding worked, and
  // the result is checked only afterwards.
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  require(added, "adding an extension");
}

// A null issuer makes the certificate name itself as issuer, as the root needs. The result is
// still unsigned.
std::unique_ptr<X509, CertDeleter> make_cert(EVP_PKEY* subject_key, const std::string& cn, X509* issuer) {
  // Shared by all authorities in the process, so serials run 1000, 1001 and so on without
  // repeating, even across threads.
  static std::atomic<long> serial{1000};
  X509* cert = X509_new();
  require(cert != nullptr, "certificate allocation");
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial.fetch_add(1));
  // Valid from an hour ago to a day ahead, which tolerates small clock differences.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, subject_key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  return std::unique_ptr<X509, CertDeleter>(cert);
}

void sign(X509* cert, EVP_PKEY* key) {
  require(X509_sign(cert, key, EVP_sha256()) > 0, "signing");
}

// The text a PEM writer left in a memory BIO; frees the BIO either way.
std::string take_pem(BIO* bio, bool written, const char* what) {
  std::string out;
  if (written) {
    char* data = nullptr;
    // data points into the BIO's own memory, so the text is copied out before the BIO is freed.
    const long n = BIO_get_mem_data(bio, &data);
    out.assign(data, static_cast<std::size_t>(n));
  }
  BIO_free(bio);
  require(written, what);
  return out;
}

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  const bool written = bio != nullptr && PEM_write_bio_X509(bio, cert) == 1;
  return take_pem(bio, written, "certificate PEM");
}

std::string to_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // The null cipher leaves the key PEM unencrypted.
  const bool written = bio != nullptr && PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  return take_pem(bio, written, "key PEM");
}

}  // namespace

TestAuthority::TestAuthority(const std::string& common_name) : key_(make_key()) {
  cert_ = make_cert(key_.get(), common_name, nullptr);
  add_ext(cert_.get(), cert_.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(cert_.get(), cert_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Hashes the public key make_cert set; issued certificates copy this identifier into their
  // authority key identifier.
  add_ext(cert_.get(), cert_.get(), NID_subject_key_identifier, "hash");
  sign(cert_.get(), key_.get());
}

std::string TestAuthority::certificate_pem() const { return to_pem(cert_.get()); }

TlsIdentity TestAuthority::issue_server_identity(const std::string& ip_address) const {
  auto key = make_key();
  auto cert = make_cert(key.get(), ip_address, cert_.get());
  add_ext(cert.get(), cert_.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert.get(), cert_.get(), NID_key_usage, "critical,digitalSignature");
  add_ext(cert.get(), cert_.get(), NID_ext_key_usage, "serverAuth");
  add_ext(cert.get(), cert_.get(), NID_subject_key_identifier, "hash");
  add_ext(cert.get(), cert_.get(), NID_authority_key_identifier, "keyid:always");
  // Clients connecting by address match this entry, not the CN. Text that doesn't parse as an IP
  // address makes add_ext throw.
  add_ext(cert.get(), cert_.get(), NID_subject_alt_name, ("IP:" + ip_address).c_str());
  // Signing comes last because the signature covers the extensions.
  sign(cert.get(), key_.get());
  return TlsIdentity{to_pem(cert.get()), to_pem(key.get())};
}

}  // namespace kelvo::platform::testing
