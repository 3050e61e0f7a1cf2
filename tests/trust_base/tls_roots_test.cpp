#include "trust/tls_roots.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "cloexec_socket.h"
#include "https_test_server.h"
#include "openssl_owners.h"
#include "platform/unique_fd.h"
#include "test_ca.h"

namespace tolvane {
namespace {

using testing::HttpsTestServer;
using testing::SslCtxPtr;
using testing::SslPtr;
using testing::TestCa;

// How the HTTPS library above sets the connection up before and after the roots take over.
enum class LibraryMode {
  peer,               // it asks OpenSSL to end the handshake on a refusal
  none_on_context,    // it leaves the verdict for later, on the context
  none_on_connection  // it leaves the verdict for later, on the connection made afterwards
};

struct Handshake {
  bool completed = false;
  long verify_result = X509_V_OK;
};

Handshake handshake(const HttpsTestServer& server, const RootCertificates& roots,
                    LibraryMode mode) {
  Handshake result;
  SslCtxPtr context(SSL_CTX_new(TLS_client_method()));
  if (!context) return result;
  SSL_CTX_set_verify(context.get(), mode == LibraryMode::peer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE,
                     nullptr);
  if (!trust_only(context.get(), roots)) {
    ADD_FAILURE() << "the context could not be set up";
    return result;
  }
  SslPtr ssl(SSL_new(context.get()));
  if (mode == LibraryMode::none_on_connection) SSL_set_verify(ssl.get(), SSL_VERIFY_NONE, nullptr);

  UniqueFd fd(testing::cloexec_socket());
  const sockaddr_in address = testing::loopback_address(server.port());
  if (!fd.valid() ||
      ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "cannot connect to the test server";
    return result;
  }
  SSL_set_fd(ssl.get(), fd.get());
  SSL_set_tlsext_host_name(ssl.get(), "127.0.0.1");
  result.completed = SSL_connect(ssl.get()) == 1;
  result.verify_result = SSL_get_verify_result(ssl.get());
  if (result.completed) SSL_shutdown(ssl.get());
  ERR_clear_error();
  return result;
}

TEST(TrustOnly, ARefusalOfTheRootsEndsTheHandshakeWhateverTheLibrarySet) {
  HttpsTestServer server;
  const TestCa stranger("Unknown Root");
  const auto servers_root = read_root_certificates({server.root_pem()});
  const auto strangers_root = read_root_certificates({stranger.root_pem()});
  // A trusted certificate that is not a root ends no chain.
  const auto leaf_only = read_root_certificates({server.certificate_pem()});

  struct Case {
    const char* name;
    const RootCertificates& roots;
    LibraryMode mode;
    bool completes;
  };
  const std::vector<Case> cases = {
      {"the server's root, verdict left for later", *servers_root, LibraryMode::none_on_context,
       true},
      {"an unknown root, verdict on refusal", *strangers_root, LibraryMode::peer, false},
      {"an unknown root, verdict left for later on the context", *strangers_root,
       LibraryMode::none_on_context, false},
      {"an unknown root, verdict left for later on the connection", *strangers_root,
       LibraryMode::none_on_connection, false},
      {"the server's own certificate alone", *leaf_only, LibraryMode::none_on_connection, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Handshake result = handshake(server, c.roots, c.mode);
    EXPECT_EQ(result.completed, c.completes);
    if (c.completes) {
      EXPECT_EQ(result.verify_result, X509_V_OK);
    } else {
      EXPECT_NE(result.verify_result, X509_V_OK);
    }
  }
}

}  // namespace
}  // namespace tolvane
