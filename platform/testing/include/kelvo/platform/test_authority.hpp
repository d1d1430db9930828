#pragma once
// A certificate authority made at test time, so no key material is ever
// committed and each run trusts only what it made itself.

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace kelvo::platform::testing {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};

// A server's certificate (leaf) and private key, in PEM.
struct TlsIdentity {
  std::string cert_pem;
  std::string key_pem;
};

class TestAuthority {
public:
  explicit TestAuthority(const std::string& common_name);

  std::string certificate_pem() const;
  // A server certificate for an IP address (subjectAltName IP entry),
  // valid from an hour ago for a day.
  TlsIdentity issue_server_identity(const std::string& ip_address) const;

private:
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key_;
  std::unique_ptr<X509, CertDeleter> cert_;
};

}  // namespace kelvo::platform::testing
