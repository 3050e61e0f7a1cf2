#include "trust/embedded_roots.h"

#include "embedded_roots_data.h"

namespace tolvane {

std::string_view public_roots_pem() {
  return {embedded::kPublicRootsPem, embedded::kPublicRootsPemSize};
}

std::string_view extra_root_pem() {
  return {embedded::kExtraRootPem, embedded::kExtraRootPemSize};
}

}  // namespace tolvane
