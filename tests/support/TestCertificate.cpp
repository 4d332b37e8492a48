/*
 * Generates a throwaway P-256 CA and a leaf certificate signed by it, whose subject alternative
 * names list every given host. These are handed out as PEM text, as a GTlsCertificate holding the
 * chain and key, and as a GTlsDatabase read from the CA alone. build runs the steps in order and
 * throws at the first failure; the constructor then releases whatever was made before rethrowing.
 * The database is backed by a CA file in a temporary folder, which release removes along with the
 * GLib objects. shared gives one process-wide instance that is never freed, though its CA file is
 * removed at exit.
 */
#include "tests/support/TestCertificate.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace mrf::test {

namespace {

// Adapts an OpenSSL free function to unique_ptr's deleter, so each object is freed on every exit
// path, including the throws from fail.
template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("test certificate: ") + what); }

KeyPtr makeKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("EC key generation");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Extensions such as the subject and authority key identifiers are computed from the certificate
  // and its issuer, so both are set in the context.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) fail("extension");
  // X509_add_ext stores a copy, so the local extension is freed right after.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

CertPtr makeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer) {
  CertPtr cert(X509_new());
  if (!cert) fail("X509_new");
  // Version value 2 means X.509 v3, the version that carries extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the 128-bit random serial from reading as negative.
  serial[0] &= 0x7f;  // positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Valid from one day before now until 30 days after; the offsets are in seconds (-86400 and
  // 2592000).
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Marrowfinch tests"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  // With no issuer the certificate is self-signed: its own subject becomes the issuer name, and it
  // gets the CA extensions below.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

  if (!issuer) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  }
  return cert;
}

void sign(X509* cert, EVP_PKEY* key) {
  if (X509_sign(cert, key, EVP_sha256()) <= 0) fail("signing");
}

std::string certificateToPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!PEM_write_bio_X509(bio.get(), cert)) fail("PEM certificate");
  char* data = nullptr;
  // BIO_get_mem_data points into the BIO's buffer, so the bytes are copied into the string before
  // the BIO is freed.
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

std::string keyToPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // Unencrypted PEM: no cipher and no passphrase.
  if (!PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) fail("PEM key");
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

}  // namespace

// A function-local static, built on first use and shared by every caller. Each wildcard entry
// matches one extra label under its domain.
const std::vector<std::string>& defaultTestHosts() {
  static const std::vector<std::string> hosts = {
      "www.xiaohongshu.com", "xiaohongshu.com",      "edith.xiaohongshu.com", "xhslink.com",
      "www.xhslink.com",     "xhslink.cn",           "www.xhslink.cn",        "marrowfinch.example",
      "www.marrowfinch.example", "sns-img-qc.xhscdn.com", "sns-webpic-qc.xhscdn.com", "sns-video-qc.xhscdn.com",
      "ci.xiaohongshu.com",  "fe-static.xhscdn.com",
      // Any other host of the service or its media family.
      "*.xiaohongshu.com",   "*.xhscdn.com",
  };
  return hosts;
}

TestCertificate::TestCertificate(std::vector<std::string> hosts) : hosts_(std::move(hosts)) {
  try {
    build();
  } catch (...) {
    release();
    throw;
  }
}

void TestCertificate::build() {
  if (hosts_.empty()) fail("no host names");

  KeyPtr caKey = makeKey();
  CertPtr ca = makeCertificate(caKey.get(), "Marrowfinch Test CA", nullptr);
  sign(ca.get(), caKey.get());

  KeyPtr leafKey = makeKey();
  // The first host becomes the leaf's common name, while the SAN below lists all of them; hosts
  // {"a.test", "*.b.test"} give "DNS:a.test,DNS:*.b.test".
  CertPtr leaf = makeCertificate(leafKey.get(), hosts_.front(), ca.get());
  addExtension(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExtension(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  addExtension(leaf.get(), ca.get(), NID_subject_key_identifier, "hash");
  addExtension(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  std::string san;
  for (const auto& host : hosts_) {
    if (!san.empty()) san += ",";
    san += "DNS:" + host;
  }
  addExtension(leaf.get(), ca.get(), NID_subject_alt_name, san);
  // The leaf is signed with the CA's key, which ties it to the CA file written below.
  sign(leaf.get(), caKey.get());

  caPem_ = certificateToPem(ca.get());
  leafPem_ = certificateToPem(leaf.get());
  keyPem_ = keyToPem(leafKey.get());

  GError* error = nullptr;
  // Leaf first, then the CA, then the key: one PEM text that GLib parses into a certificate with
  // its issuer and private key.
  std::string chain = leafPem_ + caPem_ + keyPem_;
  tlsCertificate_ = g_tls_certificate_new_from_pem(chain.c_str(), static_cast<gssize>(chain.size()), &error);
  if (!tlsCertificate_) {
    std::string message = error ? error->message : "unknown";
    g_clear_error(&error);
    fail(("GTlsCertificate: " + message).c_str());
  }

  // g_dir_make_tmp returns a newly allocated string, which is copied into caFolder_ and then
  // freed.
  char* folder = g_dir_make_tmp("mrf-test-ca-XXXXXX", &error);
  if (!folder) {
    g_clear_error(&error);
    fail("temporary CA folder");
  }
  caFolder_ = folder;
  g_free(folder);
  caFile_ = caFolder_ + "/ca.pem";
  if (!g_file_set_contents(caFile_.c_str(), caPem_.c_str(), static_cast<gssize>(caPem_.size()), &error)) {
    g_clear_error(&error);
    fail("writing CA file");
  }
  tlsDatabase_ = g_tls_file_database_new(caFile_.c_str(), &error);
  if (!tlsDatabase_) {
    std::string message = error ? error->message : "unknown";
    g_clear_error(&error);
    fail(("GTlsDatabase: " + message).c_str());
  }
  // The database reads the file again for each new connection, so it stays
  // until this object goes.
}

void TestCertificate::removeCaFile() {
  // Both names are cleared after removal, so a second call does nothing.
  if (!caFile_.empty()) g_unlink(caFile_.c_str());
  if (!caFolder_.empty()) g_rmdir(caFolder_.c_str());
  caFile_.clear();
  caFolder_.clear();
}

TestCertificate::~TestCertificate() { release(); }

void TestCertificate::release() {
  // g_clear_object unrefs and nulls each pointer, and does nothing for one never set.
  g_clear_object(&tlsDatabase_);
  g_clear_object(&tlsCertificate_);
  removeCaFile();
}

const TestCertificate& TestCertificate::shared() {
  // Deliberately never destroyed: GLib objects may still hold it at exit.
  // Its CA file is still removed at exit.
  static TestCertificate* instance = [] {
    // The atexit hook is registered inside the one-time initializer, so it is registered once, and
    // it runs at exit, after `instance` has been assigned.
    auto* made = new TestCertificate();
    std::atexit([] { instance->removeCaFile(); });
    return made;
  }();
  return *instance;
}

}  // namespace mrf::test
