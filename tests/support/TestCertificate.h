#pragma once
// A throwaway certificate authority and server certificate made at run time,
// so fixtures can answer for the service's real host names over TLS.
#include <string>
#include <vector>

typedef struct _GTlsCertificate GTlsCertificate;
typedef struct _GTlsDatabase GTlsDatabase;

namespace mrf::test {

// The host names the shared certificate covers: every host production code
// talks to, so `https://<real host>/...` can be served by a fixture.
const std::vector<std::string>& defaultTestHosts();

class TestCertificate {
 public:
  // Makes a fresh CA (EC P-256, SHA-256) and a leaf for `hosts` (subjectAltName
  // DNS entries, serverAuth), valid from a day ago for thirty days.
  explicit TestCertificate(std::vector<std::string> hosts = defaultTestHosts());
  ~TestCertificate();
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  // One per process for defaultTestHosts(); generating keys costs a little.
  static const TestCertificate& shared();

  const std::vector<std::string>& hosts() const { return hosts_; }
  const std::string& caCertificatePem() const { return caPem_; }
  const std::string& certificatePem() const { return leafPem_; }   // leaf only
  const std::string& privateKeyPem() const { return keyPem_; }     // leaf's key (PKCS#8)
  // Leaf, its CA and key: what a TLS server presents. Owned by this object.
  GTlsCertificate* tlsCertificate() const { return tlsCertificate_; }
  // Trusts only this object's CA. Owned by this object.
  GTlsDatabase* tlsDatabase() const { return tlsDatabase_; }

 private:
  void build();
  void release();
  void removeCaFile();

  std::vector<std::string> hosts_;
  std::string caPem_, leafPem_, keyPem_;
  std::string caFile_, caFolder_;
  GTlsCertificate* tlsCertificate_ = nullptr;
  GTlsDatabase* tlsDatabase_ = nullptr;
};

}  // namespace mrf::test
