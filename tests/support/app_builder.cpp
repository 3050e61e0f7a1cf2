#include "app_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <system_error>

#if defined(__APPLE__)
#include "platform/hdiutil_create.h"
#include "platform/tool_paths.h"
#include "platform/tool_runner.h"
#else
#include "standin_formats.h"
#endif

namespace tolvane::testing {

namespace fs = std::filesystem;

namespace {

// Problems are reported as failures of the running test, never thrown.
bool write_file(const fs::path& path, const std::string& text, fs::perms perms) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) {
    ADD_FAILURE() << "cannot write " << path;
    return false;
  }
  fs::permissions(path, perms, ec);
  return true;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string info_plist(const AppPlan& plan) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleIdentifier</key>\n  <string>" +
         plan.bundle_id +
         "</string>\n"
         "  <key>CFBundleShortVersionString</key>\n  <string>" +
         plan.version +
         "</string>\n"
         "  <key>CFBundleExecutable</key>\n  <string>" +
         plan.executable + "</string>\n</dict>\n</plist>\n";
}

bool check(int r, archive* a, const char* what) {
  if (r == ARCHIVE_OK) return true;
  ADD_FAILURE() << what << ": " << (archive_error_string(a) ? archive_error_string(a) : "failed");
  return false;
}

// The signature and ticket the plan asks for, before any fault is put in.
#if defined(__APPLE__)
void sign(const fs::path& app, const AppPlan& plan) {
  if (!plan.seal) return;
  // As the publisher's tool signs on a Mac: ad hoc, the executable (a script) included.
  const auto r =
      run_tool(system_tool_paths().codesign, {"--force", "--deep", "--sign", "-", app.string()});
  if (!r) ADD_FAILURE() << "cannot sign " << app << ": " << r.error();
}
#else
void sign(const fs::path& app, const AppPlan& plan) {
  if (!plan.seal) return;
  if (auto r = standin::write_seal(app, plan.team); !r) ADD_FAILURE() << r.error();
  if (plan.ticket) {
    if (auto r = standin::write_ticket(app); !r) ADD_FAILURE() << r.error();
  }
}
#endif

}  // namespace

std::string cannot_build_here(const AppPlan& plan) {
#if defined(__APPLE__)
  if (plan.seal && plan.team) {
    return "a signature by team " + *plan.team + " needs its Developer ID; a Mac signs ad hoc";
  }
  if (plan.seal && !plan.ticket) {
    return "a refusal for want of a ticket needs a notarised app beside it; the Mac tests' own "
           "spctl accepts every app, and the real one refuses every ad-hoc app alike";
  }
#else
  (void)plan;
#endif
  return {};
}

bool skip_row_here(std::string_view row, const AppPlan& plan) {
  const std::string why = cannot_build_here(plan);
  if (why.empty()) return false;
  std::cout << "[ SKIPPED  ] the row \"" << row << "\": " << why << "\n";
  return true;
}

fs::path build_app(const fs::path& parent, const AppPlan& plan) {
  const fs::path app = parent / plan.bundle_name;
  constexpr auto kFile = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                         fs::perms::others_read;
  constexpr auto kExec =
      kFile | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  // A shell loop keeps its own command line, so the running check can see the path.
  if (!write_file(app / "Contents/Info.plist", plan.info_plist.value_or(info_plist(plan)), kFile) ||
      !write_file(app / "Contents/MacOS" / plan.executable,
                  "#!/bin/sh\nwhile :; do sleep 1; done\n", kExec) ||
      !write_file(app / "Contents/Resources/notes.txt", plan.bundle_id + " " + plan.version + "\n",
                  kFile)) {
    return app;
  }
  std::error_code ec;
  if (plan.read_only_folder) {
    write_file(app / "Contents/Resources/Locked/data.txt", "locked\n", kFile);
    fs::permissions(app / "Contents/Resources/Locked",
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                    ec);
  }
  if (plan.symlink) fs::create_symlink("notes.txt", app / "Contents/Resources/current", ec);
  if (ec) ADD_FAILURE() << "cannot link in " << app << ": " << ec.message();
  if (const std::string why = cannot_build_here(plan); !why.empty()) {
    ADD_FAILURE() << "cannot build " << app << ": " << why;
  }
  sign(app, plan);
  if (plan.tamper) write_file(app / "Contents/Resources/notes.txt", "changed\n", kFile);
  if (plan.extra_file) write_file(app / "Contents/Resources/extra.txt", "extra\n", kFile);
  return app;
}

void write_iso(const fs::path& root, const fs::path& image) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                            &archive_write_free);
  if (!check(archive_write_set_format_iso9660(a.get()), a.get(), "iso9660") ||
      !check(archive_write_set_option(a.get(), "iso9660", "rockridge", "strict"), a.get(),
             "rockridge") ||
      !check(archive_write_open_filename(a.get(), image.c_str()), a.get(), "open")) {
    return;
  }
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                      &archive_entry_free);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      ADD_FAILURE() << "cannot stat " << p;
      return;
    }
    archive_entry_clear(entry.get());
    archive_entry_copy_pathname(entry.get(), p.lexically_relative(root).generic_string().c_str());
    archive_entry_copy_stat(entry.get(), &st);
    std::string data;
    if (S_ISLNK(st.st_mode)) {
      archive_entry_copy_symlink(entry.get(), fs::read_symlink(p, ec).c_str());
      archive_entry_set_size(entry.get(), 0);
    } else if (S_ISREG(st.st_mode)) {
      data = read_file(p);
    } else {
      archive_entry_set_size(entry.get(), 0);
    }
    if (!check(archive_write_header(a.get(), entry.get()), a.get(), "header")) return;
    if (!data.empty() && archive_write_data(a.get(), data.data(), data.size()) !=
                             static_cast<la_ssize_t>(data.size())) {
      ADD_FAILURE() << "cannot write " << p << " into the image";
      return;
    }
  }
  if (ec) ADD_FAILURE() << "cannot list " << root << ": " << ec.message();
  check(archive_write_close(a.get()), a.get(), "close");
}

#if defined(__APPLE__)
void write_image(const fs::path& root, const fs::path& image) {
  // hdiutil names its output after the format (a .dmg) and refuses to overwrite unasked.
  const fs::path made = image.string() + ".dmg";
  const auto r =
      create_disk_image(system_tool_paths().hdiutil,
                        {"create", "-quiet", "-ov", "-fs", "HFS+", "-format", "UDZO", "-volname",
                         "Tolvane Test", "-srcfolder", root.string(), made.string()},
                        made);
  if (!r) {
    ADD_FAILURE() << "cannot make an image of " << root << ": " << r.error();
    return;
  }
  std::error_code ec;
  fs::rename(made, image, ec);
  if (ec) ADD_FAILURE() << "cannot move " << made << ": " << ec.message();
}
#else
void write_image(const fs::path& root, const fs::path& image) {
  write_iso(root, image);
}
#endif

std::string build_image(const fs::path& work_dir, const std::vector<AppPlan>& apps) {
  const fs::path root = work_dir / "image-root";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root, ec);
  for (const auto& app : apps) build_app(root, app);
  write_file(root / "Read Me.txt", "Drag the app to Applications.\n",
             fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  const fs::path image = work_dir / "image.iso";
  write_image(root, image);
  std::string bytes = read_file(image);
  fs::remove_all(root, ec);
  fs::remove(image, ec);
  return bytes;
}

}  // namespace tolvane::testing
