// Host stand-in for `codesign --verify --deep --strict APP`: checks the bundle's seal (format
// in standin_formats.h).
#include <cstdio>
#include <string>
#include <string_view>

#include "standin_formats.h"

int main(int argc, char** argv) {
  if (argc != 5 || std::string_view(argv[1]) != "--verify" ||
      std::string_view(argv[2]) != "--deep" || std::string_view(argv[3]) != "--strict") {
    std::fprintf(stderr, "Usage: codesign --verify --deep --strict APP\n");
    return 2;
  }
  const std::string app = argv[4];
  std::error_code ec;
  if (!std::filesystem::is_directory(app, ec)) {
    std::fprintf(stderr, "%s: No such file or directory\n", app.c_str());
    return 1;
  }
  switch (tolvane::standin::check_seal(app)) {
    case tolvane::standin::SealState::valid:
      return 0;
    case tolvane::standin::SealState::unsigned_bundle:
      std::fprintf(stderr, "%s: code object is not signed at all\n", app.c_str());
      return 1;
    case tolvane::standin::SealState::invalid:
      break;
  }
  std::fprintf(stderr, "%s: a sealed resource is missing or invalid\n", app.c_str());
  return 1;
}
