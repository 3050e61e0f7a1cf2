#include "app_image.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app_identity.h"
#include "files.h"
#include "platform/hdiutil_create.h"
#include "platform/system_error.h"
#include "platform/team_id.h"
#include "platform/tool_paths.h"
#include "platform/tool_runner.h"
#include "standin_formats.h"

namespace tolvane::publish {

namespace fs = std::filesystem;

namespace {

Result<void> check_app_folder(const fs::path& app) {
  auto identity = read_app_identity(app);
  if (!identity) return fail(identity.error());
  return {};
}

#if !defined(__APPLE__)
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;
using Entry = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

Result<void> add_entry(archive* writer, archive_entry* entry, const fs::path& file,
                       const std::string& name) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    return fail("Could not read " + quote_path(file) + ": " + system_error_text(errno) + ".");
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return fail(quote_path(file) +
                " is neither a file, a folder nor a link; it cannot go in an image.");
  }
  archive_entry_clear(entry);
  archive_entry_copy_pathname(entry, name.c_str());
  archive_entry_copy_stat(entry, &st);
  // Owners and set-id bits mean nothing on the person's computer.
  archive_entry_set_uid(entry, 0);
  archive_entry_set_gid(entry, 0);
  archive_entry_set_perm(entry, st.st_mode & 0777);
  std::string data;
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(file, ec);
    if (ec) return fail("Could not read the link " + quote_path(file) + ".");
    archive_entry_copy_symlink(entry, target.c_str());
    archive_entry_set_size(entry, 0);
  } else if (S_ISREG(st.st_mode)) {
    auto bytes = read_file(file);
    if (!bytes) return fail(bytes.error());
    data = std::move(*bytes);
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
  } else {
    archive_entry_set_size(entry, 0);
  }
  if (archive_write_header(writer, entry) != ARCHIVE_OK) {
    return fail(std::string("Could not write the image (") + archive_error_string(writer) + ").");
  }
  if (!data.empty() && archive_write_data(writer, data.data(), data.size()) !=
                           static_cast<la_ssize_t>(data.size())) {
    return fail(std::string("Could not write the image (") + archive_error_string(writer) + ").");
  }
  return {};
}

#endif

}  // namespace

std::string team_id_refusal(std::string_view text) {
  return "A team identifier is ten characters A-Z and 0-9, not \"" + std::string(text) + "\".";
}

#if defined(__APPLE__)

// On a Mac the apps and images are the real ones: an ad-hoc signature (no identity and no
// notarisation, so Gatekeeper's assessment refuses them unless assessments are off) and a
// compressed disk image made by hdiutil.

Result<void> sign_for_release(const fs::path&, const std::optional<std::string>&) {
  return {};
}

Result<void> seal_app(const fs::path& app, const std::optional<std::string>& team) {
  // Signing for a team needs that team's Developer ID identity, which this tool never holds.
  if (team) return fail("On a Mac, apps are signed ad hoc only; --team cannot be used.");
  if (auto ok = check_app_folder(app); !ok) return ok;
  const ToolPaths tools = system_tool_paths();
  auto signed_app = run_tool(tools.codesign, {"--force", "--deep", "--sign", "-", app.string()});
  if (!signed_app) return fail("Could not sign " + quote_path(app) + ": " + signed_app.error());
  return {};
}

Result<void> write_app_image(const fs::path& app, const fs::path& out, bool replace) {
  if (auto ok = check_app_folder(app); !ok) return ok;
  if (auto ok = refuse_existing(out, replace); !ok) return ok;
  const fs::path dir = out.parent_path().empty() ? fs::path(".") : out.parent_path();
  const ScratchFolder scratch(dir / ("." + out.filename().string() + ".tmp-"));
  if (scratch.path().empty()) {
    return fail("Could not write " + quote_path(out) + ": " + system_error_text(scratch.error()) +
                ".");
  }
  // The image's top level holds the app folder itself, copied with its signature.
  const fs::path staging = scratch.path() / "content";
  const fs::path image = scratch.path() / "image.dmg";
  const ToolPaths tools = system_tool_paths();
  std::error_code ec;
  fs::create_directory(staging, ec);
  if (ec) return fail("Could not write " + quote_path(out) + ": " + system_error_text(ec) + ".");
  if (auto copied = run_tool(tools.ditto, {app.string(), (staging / app.filename()).string()});
      !copied) {
    return fail("Could not copy " + quote_path(app) + ": " + copied.error());
  }
  const std::string volume = app.stem().string();
  if (auto made =
          create_disk_image(tools.hdiutil,
                            {"create", "-quiet", "-fs", "HFS+", "-format", "UDZO", "-volname",
                             volume, "-srcfolder", staging.string(), image.string()},
                            image);
      !made) {
    return fail("Could not write " + quote_path(out) + ": " + made.error());
  }
  ::chmod(image.c_str(), 0644);
  if (::rename(image.c_str(), out.c_str()) != 0) {
    return fail("Could not write " + quote_path(out) + ": " + system_error_text(errno) + ".");
  }
  return {};
}

#else

Result<void> sign_for_release(const fs::path& app, const std::optional<std::string>& team) {
  return seal_app(app, team);
}

Result<void> seal_app(const fs::path& app, const std::optional<std::string>& team) {
  if (team && !is_team_id(*team)) {
    return fail(team_id_refusal(*team));
  }
  if (auto ok = check_app_folder(app); !ok) return ok;
  if (auto sealed = standin::write_seal(app, team); !sealed) return fail(sealed.error() + ".");
  if (auto ticketed = standin::write_ticket(app); !ticketed) return fail(ticketed.error() + ".");
  if (!standin::check_ticket(app))
    return fail("The seal of " + quote_path(app) + " did not check.");
  return {};
}

Result<void> write_app_image(const fs::path& app, const fs::path& out, bool replace) {
  if (auto ok = check_app_folder(app); !ok) return ok;
  if (auto ok = refuse_existing(out, replace); !ok) return ok;
  const fs::path dir = out.parent_path().empty() ? fs::path(".") : out.parent_path();
  std::string pattern = (dir / ("." + out.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    return fail("Could not write " + quote_path(out) + ": " + system_error_text(errno) + ".");
  }
  ::close(fd);
  const fs::path temp = pattern;
  struct Cleanup {
    fs::path path;
    bool keep = false;
    ~Cleanup() {
      if (!keep) ::unlink(path.c_str());
    }
  } cleanup{temp};

  Writer writer(archive_write_new(), &archive_write_free);
  Entry entry(archive_entry_new(), &archive_entry_free);
  if (!writer || !entry || archive_write_set_format_iso9660(writer.get()) != ARCHIVE_OK ||
      archive_write_set_option(writer.get(), "iso9660", "rockridge", "strict") != ARCHIVE_OK ||
      archive_write_set_option(writer.get(), "iso9660", "volume-id", "TOLVANE") != ARCHIVE_OK ||
      archive_write_open_filename(writer.get(), temp.c_str()) != ARCHIVE_OK) {
    return fail("Could not write " + quote_path(out) + ".");
  }
  const std::string top = app.filename().string();
  if (auto r = add_entry(writer.get(), entry.get(), app, top); !r) return r;
  std::error_code ec;
  fs::recursive_directory_iterator it(app, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = top + "/" + it->path().lexically_relative(app).generic_string();
    if (auto r = add_entry(writer.get(), entry.get(), it->path(), name); !r) return r;
  }
  if (ec) return fail("Could not read " + quote_path(app) + ": " + system_error_text(ec) + ".");
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return fail("Could not write " + quote_path(out) + ".");
  }
  ::chmod(temp.c_str(), 0644);
  if (::rename(temp.c_str(), out.c_str()) != 0) {
    return fail("Could not write " + quote_path(out) + ": " + system_error_text(errno) + ".");
  }
  cleanup.keep = true;
  return {};
}

#endif

// Reads the host format (ISO 9660); a Mac image is not one, and is reported unreadable.
Result<std::optional<std::string>> read_image_team(const fs::path& image) {
  using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
  Reader reader(archive_read_new(), &archive_read_free);
  if (!reader || archive_read_support_format_iso9660(reader.get()) != ARCHIVE_OK ||
      archive_read_open_filename(reader.get(), image.c_str(), 1 << 16) != ARCHIVE_OK) {
    return fail("The image " + quote_path(image) + " cannot be read.");
  }
  // The seal of an app at the top: "{Name}.app/" and the seal's place inside the bundle.
  const std::string suffix = ".app/" + std::string(standin::kSealPath);
  std::vector<std::string> seals;
  archive_entry* entry = nullptr;
  int r = ARCHIVE_OK;
  while ((r = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    const auto at = name.find('/');
    if (archive_entry_filetype(entry) != AE_IFREG || at == std::string::npos || at <= 4 ||
        name.compare(at - 4, std::string::npos, suffix) != 0) {
      continue;
    }
    constexpr la_int64_t kMaxSeal = 16 << 20;
    if (archive_entry_size(entry) > kMaxSeal) return fail("The app's seal is too large to read.");
    std::string bytes(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
    if (archive_read_data(reader.get(), bytes.data(), bytes.size()) !=
        static_cast<la_ssize_t>(bytes.size())) {
      return fail("The image " + quote_path(image) + " cannot be read.");
    }
    seals.push_back(std::move(bytes));
  }
  if (r != ARCHIVE_EOF) return fail("The image " + quote_path(image) + " cannot be read.");
  if (seals.size() != 1) {
    return fail("The image holds " + std::to_string(seals.size()) + " sealed apps, not one.");
  }
  auto signer = standin::parse_seal_signer(seals.front());
  if (!signer) return fail("The app's seal is damaged.");
  return signer->team;
}

}  // namespace tolvane::publish
