/*
 * Creates, once per store, a private root certificate and a loopback server certificate signed by
 * it, and writes them as PEM files under the store's .tls folder. ensure_tls_files returns the
 * existing paths when all three are regular files; otherwise it makes two P-256 keys, builds each
 * certificate with new_certificate, adds extensions through add_extension, signs both with the
 * root key and writes the files with write_file_atomic. Keys, certificates and BIOs sit in
 * unique_ptr wrappers holding the OpenSSL free functions, so every early return releases them.
 */
#include "tls_material.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include "files.h"
#include "platform/system_error.h"

namespace tolvane::publish {

namespace fs = std::filesystem;

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// 825 days in seconds: 825 × 86400 = 71,280,000.
constexpr long kValidSeconds = 825L * 24 * 3600;

Key new_key() {
  // Yields a null Key when generation fails; callers test for it.
  return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
}

bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer is needed for extensions that copy from it, such as the authority key identifier
  // taken from the root's subject key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

Cert new_certificate(EVP_PKEY* subject_key, const char* common_name) {
  Cert cert(X509_new(), &X509_free);
  if (!cert) return cert;
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the 128-bit serial a positive DER integer.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  ASN1_INTEGER* number = bn ? BN_to_ASN1_INTEGER(bn, nullptr) : nullptr;
  BN_free(bn);
  // Version value 2 means X.509 v3, which the extensions need; notBefore is set an hour back so a
  // verifier whose clock lags by less than that still accepts the certificate.
  const bool ok = number != nullptr && X509_set_version(cert.get(), 2) == 1 &&
                  X509_set_serialNumber(cert.get(), number) == 1 &&
                  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
                  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidSeconds) != nullptr &&
                  X509_set_pubkey(cert.get(), subject_key) == 1;
  ASN1_INTEGER_free(number);
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Only a common name goes into the subject; on any failure the certificate is released and a
  // null Cert returned.
  if (!ok || X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                        0) != 1) {
    cert.reset();
  }
  return cert;
}

std::string pem_of(const Cert& cert) {
  Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) return {};
  char* data = nullptr;
  // The data pointer refers to the BIO's own buffer, so the bytes are copied into the string
  // before the BIO is freed at scope exit.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pem_of(const Key& key) {
  Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return {};
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

Result<TlsFiles> ensure_tls_files(const fs::path& store_dir) {
  const fs::path dir = store_dir / ".tls";
  TlsFiles files{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
  std::error_code ec;
  // All three must exist; a partial set, such as key and certificate without the root, is made
  // again in full.
  if (fs::is_regular_file(files.ca_pem, ec) && fs::is_regular_file(files.cert_pem, ec) &&
      fs::is_regular_file(files.key_pem, ec)) {
    return files;
  }
  // The folder is readable by the owner only; an existing folder is accepted as it is.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("Could not create " + quote_path(dir) + ": " + system_error_text(errno) + ".");
  }

  const auto broken = [] { return fail("Could not make the store's TLS certificate."); };
  Key ca_key = new_key();
  Key server_key = new_key();
  if (!ca_key || !server_key) return broken();
  Cert ca = new_certificate(ca_key.get(), "Tolvane Local Store Root");
  // The root is self-issued and self-signed; its subject key identifier must exist before the
  // server's authority key identifier below can copy it.
  if (!ca || X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) != 1 ||
      !add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
      !add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
      X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0) {
    return broken();
  }
  Cert server = new_certificate(server_key.get(), "127.0.0.1");
  // The server certificate names the root as issuer and is signed with the root's key, not its
  // own.
  if (!server || X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) != 1 ||
      !add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !add_extension(server.get(), ca.get(), NID_key_usage,
                     "critical,digitalSignature,keyEncipherment") ||
      !add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
      !add_extension(server.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
      !add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
      X509_sign(server.get(), ca_key.get(), EVP_sha256()) == 0) {
    return broken();
  }
  const std::string key_text = pem_of(server_key);
  const std::string cert_text = pem_of(server);
  const std::string ca_text = pem_of(ca);
  // pem_of returns an empty string on failure, so empty text means encoding failed.
  if (key_text.empty() || cert_text.empty() || ca_text.empty()) return broken();
  // The root comes last: its presence marks a complete set.
  if (auto r = write_file_atomic(files.key_pem, key_text, 0600); !r) return fail(r.error());
  if (auto r = write_file_atomic(files.cert_pem, cert_text); !r) return fail(r.error());
  if (auto r = write_file_atomic(files.ca_pem, ca_text); !r) return fail(r.error());
  return files;
}

}  // namespace tolvane::publish
