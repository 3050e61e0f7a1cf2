#include "trust/embedded_roots.h"

extern "C" {
extern const char tolvane_public_roots_pem[];
extern const char tolvane_public_roots_pem_end[];
extern const char tolvane_extra_root_pem[];
extern const char tolvane_extra_root_pem_end[];
}

namespace tolvane {

std::string_view public_roots_pem() {
  return {tolvane_public_roots_pem,
          static_cast<std::size_t>(tolvane_public_roots_pem_end - tolvane_public_roots_pem)};
}

std::string_view extra_root_pem() {
  return {tolvane_extra_root_pem,
          static_cast<std::size_t>(tolvane_extra_root_pem_end - tolvane_extra_root_pem)};
}

}  // namespace tolvane
