#include "trust/pem_roots.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>

namespace tolvane {

void CertificateFree::operator()(x509_st* certificate) const {
  X509_free(certificate);
}

namespace {

// OPENSSL_free is a macro, so it cannot be a deleter itself.
struct OpenSslFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};

PemRoots refused(std::string problem) {
  return PemRoots{{}, std::move(problem)};
}

}  // namespace

PemRoots read_pem_roots(std::string_view pem) {
  if (pem.find('\0') != std::string_view::npos) {
    return refused("holds a NUL byte, so it is not PEM text");
  }
  if (pem.size() > INT_MAX) return refused("is too large to be PEM text");
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return refused("could not be read into memory");
  PemRoots roots;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    ERR_clear_error();
    if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
      const unsigned long error = ERR_peek_last_error();
      ERR_clear_error();
      // Running out of blocks is the normal end; anything else is a damaged block.
      if (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE) break;
      return refused("holds a damaged PEM block after " +
                     std::to_string(roots.certificates.size()) + " good certificate(s)");
    }
    const std::unique_ptr<char, OpenSslFree> owned_name(name);
    const std::unique_ptr<char, OpenSslFree> owned_header(header);
    const std::unique_ptr<unsigned char, OpenSslFree> owned_data(data);
    if (std::string_view(name) != PEM_STRING_X509) {
      return refused("holds a \"" + std::string(name) + "\" block, which is not a certificate");
    }
    const unsigned char* cursor = data;
    Certificate certificate(d2i_X509(nullptr, &cursor, length));
    if (!certificate || cursor != data + length) {
      return refused("holds a damaged certificate after " +
                     std::to_string(roots.certificates.size()) + " good certificate(s)");
    }
    roots.certificates.push_back(std::move(certificate));
  }
  if (roots.certificates.empty()) return refused("holds no certificate");
  return roots;
}

}  // namespace tolvane
