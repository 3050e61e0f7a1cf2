// Host stand-in for `spctl --assess --type execute APP`: accepts a bundle only when its ticket
// vouches for its present, valid seal (formats in standin_formats.h).
#include <cstdio>
#include <string_view>

#include "standin_formats.h"

int main(int argc, char** argv) {
  if (argc != 5 || std::string_view(argv[1]) != "--assess" ||
      std::string_view(argv[2]) != "--type" || std::string_view(argv[3]) != "execute") {
    std::fprintf(stderr, "Usage: spctl --assess --type execute APP\n");
    return 2;
  }
  if (tolvane::standin::check_ticket(argv[4])) return 0;
  std::fprintf(stderr, "%s: rejected\n", argv[4]);
  return 3;
}
