#include "install/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "install/phase_names.h"
#include "platform/sha256.h"
#include "platform/system_error.h"

namespace tolvane {

namespace fs = std::filesystem;

Result<fs::path> prepare_downloads_folder(const fs::path& data_dir) {
  const fs::path folder = data_dir / "downloads";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(system_error_text(ec));
  // Tolerated: a folder we cannot narrow still works; the files in it are checked anyway.
  (void)::chmod(folder.c_str(), 0700);
  return folder;
}

Result<std::string> sha256_file_hex(const fs::path& file) {
  auto digest = sha256_hex_of_file(file);
  if (!digest) return fail(system_error_text(digest.error()));
  return std::move(*digest);
}

Result<void> fetch_package(std::string_view id, const Release& package, const fs::path& part_file,
                           const fs::path& package_file, const Fetcher& fetcher,
                           const PhaseSender& send_phase) {
  send_phase(id, phase_name::downloading);
  const auto progress = [&](std::uint64_t done, std::uint64_t total) {
    send_phase(id, std::string(phase_name::downloading) + " " + std::to_string(done) + " " +
                       std::to_string(total));
  };
  if (auto r = fetcher.download_to_file(package.url, part_file, package.size, progress); !r) {
    return fail(r.error());
  }
  send_phase(id, phase_name::verifying);

  // A wrong size is refused without reading the file.
  std::error_code ec;
  std::uint64_t size = fs::file_size(part_file, ec);
  if (ec) size = 0;
  if (size != package.size)
    return fail("Package size does not match the signed manifest. Refused.");

  auto digest = sha256_file_hex(part_file);
  if (!digest) return fail(digest.error());
  if (*digest != package.sha256) {
    return fail("Package SHA-256 does not match the signed manifest. Refused.");
  }
  if (::rename(part_file.c_str(), package_file.c_str()) != 0) {
    return fail(system_error_text(errno));
  }
  return {};
}

}  // namespace tolvane
