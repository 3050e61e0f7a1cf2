#pragma once

#include <filesystem>

#include "platform/result.h"

namespace tolvane::publish {

// A store's TLS files: a root authority made for this store alone and a certificate for
// 127.0.0.1 and localhost that it signed. The authority's private key is dropped once the
// certificate is made, so nothing else can ever be issued under that root.
struct TlsFiles {
  std::filesystem::path ca_pem;    // what the app trusts (TOLVANE_EXTRA_ROOT, --ca)
  std::filesystem::path cert_pem;  // the server's certificate
  std::filesystem::path key_pem;   // the server's private key, mode 0600
};

// The TLS files of the store in `store_dir`, kept in store_dir/.tls (never served); made on
// first use and reused afterwards.
[[nodiscard]] Result<TlsFiles> ensure_tls_files(const std::filesystem::path& store_dir);

}  // namespace tolvane::publish
