#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/result.h"
#include "tls_material.h"

namespace tolvane::publish {

// Serves the files under `store_dir` over HTTPS on 127.0.0.1 until SIGINT or SIGTERM.
// Port 0 picks a free port. `on_ready` receives the address once the port is bound.
// Names beginning with a dot (the TLS files among them), symbolic links leaving the folder
// and anything but regular files are never served.
[[nodiscard]] Result<void> serve_store(
    const std::filesystem::path& store_dir, std::uint16_t port,
    const std::function<void(const std::string& address, const TlsFiles& tls)>& on_ready);

}  // namespace tolvane::publish
