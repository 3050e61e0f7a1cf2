#include "trust/tls_roots.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "trust/pem_roots.h"

namespace tolvane {

struct CertificateStackFree {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};

struct RootCertificates {
  std::unique_ptr<STACK_OF(X509), CertificateStackFree> stack{sk_X509_new_null()};
};

namespace {

struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};

// Verifies the server's chain against the roots alone. They are handed to the handshake's own
// verification context as a read-only list, so requests on many threads share them without
// anyone writing to them, and no certificate store is built per connection.
int verify_with_roots(X509_STORE_CTX* context, void* user) {
  X509_STORE_CTX_set0_trusted_stack(context,
                                    static_cast<const RootCertificates*>(user)->stack.get());
  const int verdict = X509_verify_cert(context);
  if (verdict <= 0) {
    // The connection's own mode decides whether a refusal ends the handshake; whatever set it
    // since the context was made, a refusal of ours ends it.
    auto* ssl = static_cast<SSL*>(
        X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl != nullptr) SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  }
  return verdict;
}

}  // namespace

std::shared_ptr<const RootCertificates> read_root_certificates(
    const std::vector<std::string_view>& pem_texts) {
  auto roots = std::make_shared<RootCertificates>();
  for (const std::string_view pem : pem_texts) {
    if (pem.empty()) continue;
    // A root given twice is harmless: the first copy that fits ends the chain.
    for (Certificate& root : read_pem_roots(pem).certificates) {
      // OpenSSL works out a certificate's extensions when first asked and keeps them in the
      // certificate; asking now, on one thread, leaves the requests nothing to write there.
      X509_check_purpose(root.get(), -1, 0);
      if (roots->stack && sk_X509_push(roots->stack.get(), root.get()) > 0) root.release();
    }
  }
  return roots;
}

bool trust_only(ssl_ctx_st* context, const RootCertificates& roots) {
  std::unique_ptr<X509_STORE, StoreFree> empty(X509_STORE_new());
  if (!empty || !roots.stack) return false;
  // Whatever the library put in the context's own store is dropped.
  SSL_CTX_set_cert_store(context, empty.release());
  SSL_CTX_set_cert_verify_callback(context, verify_with_roots,
                                   const_cast<RootCertificates*>(&roots));
  // With SSL_VERIFY_NONE the handshake would go on after a refusal and leave the verdict for
  // the library to read, or to overrule, afterwards.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  return true;
}

}  // namespace tolvane
