#include "install/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "install/phase_names.h"
#include "platform/file_stamp.h"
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
  // The package is hashed as it is written, so the check need not read it back.
  Sha256 hash;
  std::uint64_t hashed = 0;
  const auto written = [&](std::string_view bytes) {
    hash.update(bytes);
    hashed += bytes.size();
  };
  const auto closed =
      fetcher.download_to_file(package.url, part_file, package.size, progress, written);
  if (!closed) return fail(closed.error());
  send_phase(id, phase_name::verifying);

  // A wrong size is refused without reading the file.
  std::error_code ec;
  std::uint64_t size = fs::file_size(part_file, ec);
  if (ec) size = 0;
  if (size != package.size)
    return fail("Package size does not match the signed manifest. Refused.");

  // The hash taken while writing is the file's only while the file is the one the bytes went
  // to, unchanged since it was closed; anything else is read again, so the check is always of
  // what will be opened.
  std::string digest;
  const auto now = file_stamp(part_file);
  if (now && *now == *closed && hashed == closed->size) digest = hash.final_hex();
  if (digest.empty()) {
    auto read = sha256_file_hex(part_file);
    if (!read) return fail(read.error());
    digest = std::move(*read);
  }
  if (digest != package.sha256) {
    return fail("Package SHA-256 does not match the signed manifest. Refused.");
  }
  if (::rename(part_file.c_str(), package_file.c_str()) != 0) {
    return fail(system_error_text(errno));
  }
  return {};
}

}  // namespace tolvane
