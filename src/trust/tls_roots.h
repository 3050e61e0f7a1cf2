#pragma once

#include <memory>
#include <string_view>
#include <vector>

struct ssl_ctx_st;

namespace tolvane {

// The roots a connection may end its chain in: filled once, then only read, from any thread.
struct RootCertificates;

// The certificates of each PEM text, in order, once parsed. A text that is not wholly
// certificates adds nothing: the build and tolvane-cli refuse such a file before it gets here.
[[nodiscard]] std::shared_ptr<const RootCertificates> read_root_certificates(
    const std::vector<std::string_view>& pem_texts);

// Makes a TLS client context trust these roots and no others, and end the handshake itself when
// they refuse the server's chain, whatever the HTTPS library above set or does afterwards (a
// library that asks the system's trust store once its own check failed would otherwise let the
// keychain widen trust). The roots must outlive the context. False when the context cannot be
// set up.
[[nodiscard]] bool trust_only(ssl_ctx_st* context, const RootCertificates& roots);

}  // namespace tolvane
