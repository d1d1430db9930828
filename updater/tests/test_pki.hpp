#pragma once
// Certificate authorities and server certificates made at test time, so no
// key material is ever committed and every run trusts only what it made.

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace kelvo::updater::testing {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};

// A server's certificate chain (leaf only) and private key, in PEM.
struct TlsIdentity {
  std::string cert_pem;
  std::string key_pem;
};

class TestAuthority {
public:
  explicit TestAuthority(const std::string& common_name);

  std::string certificate_pem() const;
  // A server certificate for the given IP address (subjectAltName IP entry).
  TlsIdentity issue_server_identity(const std::string& ip_address) const;

private:
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key_;
  std::unique_ptr<X509, CertDeleter> cert_;
};

}  // namespace kelvo::updater::testing
