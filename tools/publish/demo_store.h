#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/result.h"

namespace tolvane::publish {

// What a demo store needs to be reached: the build's deployment settings.
struct DemoStore {
  std::string store_url;         // https://127.0.0.1:{port}/packages
  std::string list_key;          // strict base64 of the list key's public half
  std::filesystem::path ca_pem;  // the store's root certificate
  std::uint16_t port = 0;
};

// Makes a complete demo store in `store_dir` (served folder; its tool list at
// store_dir/packages/latest-stable.json). Beside it, never served:
//   ../keys/        every signing key (secret halves mode 0600)
//   ../preinstall/  older, current and newer copies of three tools, for a home folder
//   ../demo.env     the deployment settings, KEY=VALUE lines
// Everything is made in a staging folder and moved into place at the end.
[[nodiscard]] Result<DemoStore> make_demo_store(const std::filesystem::path& store_dir,
                                                std::uint16_t port);

}  // namespace tolvane::publish
