#include "test_ca.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

#include "openssl_owners.h"

namespace tolvane::testing {

namespace {

[[noreturn]] void openssl_failed(const char* what) {
  char detail[256] = "";
  ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
  throw std::runtime_error(std::string("test CA: ") + what + ": " + detail);
}

void check(int ok, const char* what) {
  if (ok <= 0) openssl_failed(what);
}

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) openssl_failed("key generation");
  return key;
}

// issuer == nullptr makes a self-signed certificate.
CertPtr new_certificate(const std::string& common_name, EVP_PKEY* key, X509* issuer,
                        EVP_PKEY* issuer_key, const std::vector<std::string>& extensions) {
  CertPtr cert(X509_new());
  if (!cert) openssl_failed("X509_new");
  check(X509_set_version(cert.get(), X509_VERSION_3), "version");
  unsigned char serial_bytes[8];
  check(RAND_bytes(serial_bytes, sizeof serial_bytes), "serial");
  std::uint64_t serial = 0;
  for (const unsigned char b : serial_bytes) serial = (serial << 8) | b;
  check(ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial >> 1), "serial");
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600)) openssl_failed("not before");
  if (!X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 86400)) openssl_failed("not after");
  check(X509_set_pubkey(cert.get(), key), "public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                   -1, 0),
        "subject");
  X509* signer = issuer ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)), "issuer");

  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, signer, cert.get(), nullptr, nullptr, 0);
  for (const auto& plan : extensions) {
    const auto colon = plan.find('=');
    X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &ctx, plan.substr(0, colon).c_str(),
                                          plan.substr(colon + 1).c_str());
    if (!ext) openssl_failed(plan.c_str());
    const int added = X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
    check(added, "add extension");
  }
  if (X509_sign(cert.get(), issuer ? issuer_key : key, EVP_sha256()) <= 0) openssl_failed("sign");
  return cert;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string cert_pem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert), "write certificate");
  return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr),
        "write key");
  return bio_text(bio.get());
}

}  // namespace

struct TestCa::Impl {
  KeyPtr key;
  CertPtr cert;
  std::string pem;
};

TestCa::TestCa(const std::string& common_name) : impl_(std::make_unique<Impl>()) {
  impl_->key = new_key();
  impl_->cert =
      new_certificate(common_name, impl_->key.get(), nullptr, nullptr,
                      {"basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign",
                       "subjectKeyIdentifier=hash"});
  impl_->pem = cert_pem(impl_->cert.get());
}

TestCa::~TestCa() = default;
TestCa::TestCa(TestCa&&) noexcept = default;
TestCa& TestCa::operator=(TestCa&&) noexcept = default;

const std::string& TestCa::root_pem() const {
  return impl_->pem;
}

void TestCa::write_root_pem(const std::filesystem::path& file) const {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << impl_->pem;
  if (!out.flush()) throw std::runtime_error("test CA: cannot write " + file.string());
}

TestCertificate TestCa::issue_server_certificate(
    const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses) const {
  std::string alt_names;
  for (const auto& n : dns_names) alt_names += (alt_names.empty() ? "DNS:" : ",DNS:") + n;
  for (const auto& ip : ip_addresses) alt_names += (alt_names.empty() ? "IP:" : ",IP:") + ip;
  const std::string common_name = dns_names.empty() ? ip_addresses.at(0) : dns_names.front();

  KeyPtr key = new_key();
  CertPtr cert =
      new_certificate(common_name, key.get(), impl_->cert.get(), impl_->key.get(),
                      {"basicConstraints=critical,CA:FALSE", "keyUsage=critical,digitalSignature",
                       "extendedKeyUsage=serverAuth", "subjectKeyIdentifier=hash",
                       "authorityKeyIdentifier=keyid:always", "subjectAltName=" + alt_names});
  return {cert_pem(cert.get()), key_pem(key.get())};
}

}  // namespace tolvane::testing
