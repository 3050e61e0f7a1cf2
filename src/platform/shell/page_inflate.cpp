#include <zlib.h>

#include <limits>

#include "platform/shell/protocol.h"

namespace tolvane {

Result<std::string> inflate_page_file(const PageFile& file) {
  if (file.size > std::numeric_limits<uLongf>::max() ||
      file.compressed.size() > std::numeric_limits<uLong>::max()) {
    return fail("The page file " + std::string(file.path) + " is too large.");
  }
  std::string bytes(file.size, '\0');
  uLongf length = static_cast<uLongf>(file.size);
  // One spare byte tells a stream that is longer than recorded from one that fits exactly.
  bytes.push_back('\0');
  length += 1;
  const int status = uncompress(reinterpret_cast<Bytef*>(bytes.data()), &length,
                                file.compressed.data(), static_cast<uLong>(file.compressed.size()));
  if (status != Z_OK || length != file.size) {
    return fail("The page file " + std::string(file.path) + " is damaged.");
  }
  bytes.resize(file.size);
  return bytes;
}

}  // namespace tolvane
