#include "install/download.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/system_error.h"
#include "platform/unique_fd.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlockSize = 1 << 20;

using DigestCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

}  // namespace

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
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(system_error_text(errno));
  DigestCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return fail(system_error_text(ENOMEM));
  }
  std::vector<unsigned char> buffer(kBlockSize);
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

Result<void> fetch_package(std::string_view id, const Release& package, const fs::path& part_file,
                           const fs::path& package_file, const Fetcher& fetcher,
                           const PhaseSender& send_phase) {
  send_phase(id, "downloading");
  const auto progress = [&](std::uint64_t done, std::uint64_t total) {
    send_phase(id, "downloading " + std::to_string(done) + " " + std::to_string(total));
  };
  if (auto r = fetcher.download_to_file(package.url, part_file, package.size, progress); !r) {
    return fail(r.error());
  }
  send_phase(id, "verifying");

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
