/*
 * Builds a short-lived P-256 certificate authority in memory and signs server certificates with
 * it, handing certificates and leaf keys out as PEM text. Constructing a TestAuthority makes the
 * key first and then the self-signed certificate; issue_server_identity() later signs a fresh leaf
 * key's certificate with that pair, so one authority can issue many identities. Both paths run
 * through make_certificate(), where a null issuer selects the CA form. Checks that fail throw
 * std::runtime_error.
 */
#include "test_pki.hpp"

#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace kelvo::updater::testing {
namespace {

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

std::unique_ptr<EVP_PKEY, PkeyDeleter> make_key() {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation");
  return key;
}

// The context lets "hash" and "keyid:always" be computed from the certificates: the subject's
// public key and the issuer's subject key identifier. Both must be in place before the call.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  require(ext != nullptr, "extension");
  require(X509_add_ext(cert, ext, -1) == 1, "add extension");
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

std::unique_ptr<X509, CertDeleter> make_certificate(EVP_PKEY* subject_key, const std::string& common_name,
                                                    X509* issuer, EVP_PKEY* issuer_key, long serial,
                                                    const std::string& subject_alt_name = {}) {
  std::unique_ptr<X509, CertDeleter> cert(X509_new());
  require(cert != nullptr, "certificate");
  // Versions are encoded from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour ago, which tolerates small clock differences, until one day from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), subject_key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  if (issuer == nullptr) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    add_extension(cert.get(), signer, NID_subject_alt_name, subject_alt_name.c_str());
  }
  // The signature covers the fields and extensions set above, so it has to come last.
  require(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing");
  return cert;
}

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  require(PEM_write_bio_X509(bio, cert) == 1, "certificate PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own buffer, so the text is copied before BIO_free.
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

std::string to_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  require(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

}  // namespace

TestAuthority::TestAuthority(const std::string& common_name) : key_(make_key()) {
  cert_ = make_certificate(key_.get(), common_name, nullptr, key_.get(), 1);
}

std::string TestAuthority::certificate_pem() const { return to_pem(cert_.get()); }

TlsIdentity TestAuthority::issue_server_identity(const std::string& ip_address) const {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key = make_key();
  std::unique_ptr<X509, CertDeleter> cert =
      make_certificate(key.get(), "kelvo test server", cert_.get(), key_.get(), 2, "IP:" + ip_address);
  return TlsIdentity{.cert_pem = to_pem(cert.get()), .key_pem = to_pem(key.get())};
}

}  // namespace kelvo::updater::testing
