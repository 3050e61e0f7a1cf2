#include "release.h"

#include <stdio.h>

#include <cerrno>
#include <system_error>

#include "app_identity.h"
#include "app_image.h"
#include "documents.h"
#include "files.h"
#include "install/app_check.h"
#include "platform/system_error.h"
#include "store_check.h"
#include "store_folder.h"
#include "trust/release.h"
#include "trust/signed_document.h"
#include "trust/tool_list.h"

namespace tolvane::publish {

namespace fs = std::filesystem;

namespace {

// The list of the channel in the store folder, read and checked as a client reads it, and the
// tool's entry in it.
struct ListedEntry {
  fs::path list_file;
  nlohmann::ordered_json payload;
  AppEntry entry;
};

Result<ListedEntry> find_entry(const fs::path& store, std::string_view channel,
                               std::string_view id) {
  auto list_file = find_list_file(store, channel);
  if (!list_file) return fail(list_file.error());
  auto payload = read_payload(*list_file);
  if (!payload) return fail(payload.error());
  auto catalogue = parse_tool_list(nlohmann::json::parse(payload->dump()), channel);
  if (!catalogue) return fail(quote_path(*list_file) + ": " + catalogue.error());
  for (const auto& entry : catalogue->apps) {
    if (entry.id == id) return ListedEntry{*list_file, std::move(*payload), entry};
  }
  return fail("The list " + quote_path(*list_file) + " names no tool " + std::string(id) + ".");
}

// The address beside `url` (same folder) with another last part.
std::string sibling_address(std::string_view url, std::string_view name) {
  return std::string(url.substr(0, url.rfind('/') + 1)) + std::string(name);
}

std::string store_relative(const fs::path& store, const fs::path& file) {
  return file.lexically_relative(store).generic_string();
}

}  // namespace

Result<std::string> release_tool(const ReleasePlan& plan, const SecretKey& tool_key) {
  auto listed = find_entry(plan.store, plan.channel, plan.tool_id);
  if (!listed) return fail(listed.error());
  const AppEntry& entry = listed->entry;
  if (entry.public_key != tool_key.public_key_text()) {
    return fail("That key is not the one the " + plan.channel + " list names for " + entry.id +
                "; clients would refuse the manifest it signs (rotate-tool-key changes it).");
  }
  auto identity = read_app_identity(plan.app);
  if (!identity) return fail(identity.error());
  if (plan.app.filename().string() != entry.bundle_name) {
    return fail("The app folder is named " + quote_path(plan.app.filename()) +
                " but the list names \"" + entry.bundle_name + "\"; clients would refuse it.");
  }
  const std::string version(release_version_of(identity->version));
  auto manifest_file = path_for_address(plan.store, entry.manifest_url);
  if (!manifest_file) return fail(manifest_file.error());
  auto file_name = package_file_name(entry.package_prefix, version, "macos", "x86_64");
  if (!file_name) return fail(file_name.error());
  const fs::path image = manifest_file->parent_path() / *file_name;
  const std::string image_url = sibling_address(entry.manifest_url, *file_name);
  if (auto ok = refuse_existing(image, plan.force); !ok) return fail(ok.error());

  if (auto ok = sign_for_release(plan.app, plan.team); !ok) return fail(ok.error());
  std::error_code ec;
  fs::create_directories(image.parent_path(), ec);
  // Staged beside its place under a name the server never serves, so a refused release leaves
  // the store as it was and a passed one moves in with a rename.
  const ScratchFolder staging(image.parent_path() / ("." + *file_name + ".release-"));
  if (staging.path().empty()) {
    return fail("Could not write " + quote_path(image) + ": " + system_error_text(staging.error()) +
                ".");
  }
  const fs::path staged = staging.path() / *file_name;
  if (auto ok = write_app_image(plan.app, staged); !ok) return fail(ok.error());
  auto manifest = build_manifest(entry.package_prefix, version,
                                 {{"macos", "x86_64", staged, image_url}}, tool_key);
  if (!manifest) return fail(manifest.error());

  // The client's own path, with the new manifest and image answered as if already uploaded.
  const StoreConfig config{
      "", "",
      std::make_unique<FolderFetcher>(
          plan.store, std::map<std::string, std::string>{{entry.manifest_url, *manifest}},
          std::map<std::string, fs::path>{{image_url, staged}})};
  const StoreCheckOptions options{.team_id = plan.team.value_or(""), .tools = plan.tools};
  auto release = check_release(config, entry, "macos", "x86_64");
  Result<std::string> checked =
      release ? check_tool_package(options, config, entry, *release) : fail(release.error());
  if (!checked) {
    return fail("The release was refused as a client would refuse it: " + checked.error() +
                " Nothing was written to the store.");
  }
  if (::rename(staged.c_str(), image.c_str()) != 0) {
    return fail("Could not write " + quote_path(image) + ": " + system_error_text(errno) + ".");
  }
  if (auto ok = write_file_atomic(*manifest_file, *manifest); !ok) return fail(ok.error());
  return entry.id + "  " + release_line(*release) + *checked + "\n" + "Released " + entry.name +
         " " + version + " on the " + plan.channel + " channel. Upload, in this order:\n" +
         "  1. " + store_relative(plan.store, image) + "\n" + "  2. " +
         store_relative(plan.store, *manifest_file) +
         "\n(a manifest uploaded before its image sends clients to a missing file). Keep the "
         "previous image for a day: clients that read the old manifest may still fetch it.\n";
}

Result<std::string> rotate_tool_key(const RotationPlan& plan, const SecretKey& new_key,
                                    const SecretKey& list_key) {
  auto listed = find_entry(plan.store, plan.channel, plan.tool_id);
  if (!listed) return fail(listed.error());
  const AppEntry& entry = listed->entry;
  auto list_text = read_file(listed->list_file, kSignedDocumentLimit);
  if (!list_text) return fail(list_text.error());
  if (!verify_signed_document(*list_text, list_key.public_key_text())) {
    return fail("The list " + quote_path(listed->list_file) +
                " is not signed with that list key; clients would refuse a list it signs.");
  }
  if (entry.public_key == new_key.public_key_text()) {
    return fail("The new key is already " + entry.id + "'s key.");
  }
  auto old_file = path_for_address(plan.store, entry.manifest_url);
  if (!old_file) return fail(old_file.error());
  auto old_text = read_file(*old_file, kSignedDocumentLimit);
  if (!old_text) return fail(old_text.error());
  // Only what the old key vouched for is vouched for again.
  if (!verify_signed_document(*old_text, entry.public_key)) {
    return fail("The manifest " + quote_path(*old_file) + " does not verify with " + entry.id +
                "'s key in the list; nothing was signed.");
  }
  auto payload = read_payload(*old_file);
  if (!payload) return fail(payload.error());
  auto manifest = sign_envelope(*payload, new_key);
  if (!manifest) return fail(manifest.error());

  const std::string& new_url = plan.manifest_url;
  if (new_url == entry.manifest_url) {
    return fail(
        "The manifest signed with the new key needs an address of its own: clients that "
        "read the old list still fetch " +
        entry.manifest_url + " and check it with the old key.");
  }
  auto new_file = path_for_address(plan.store, new_url);
  if (!new_file) return fail(new_file.error());
  if (auto ok = refuse_existing(*new_file, false); !ok) return fail(ok.error());

  nlohmann::ordered_json description = listed->payload;
  for (auto& app : description["apps"]) {
    if (app.value("id", "") != entry.id) continue;
    app["manifest_url"] = new_url;
    app["public_key"] = new_key.public_key_text();
  }
  auto list = build_tool_list(description, listed->list_file.parent_path(), list_key);
  if (!list) return fail(list.error());

  // Checked as a client that read the new list would check it.
  AppEntry rotated = entry;
  rotated.manifest_url = new_url;
  rotated.public_key = new_key.public_key_text();
  const StoreConfig config{
      "", "",
      std::make_unique<FolderFetcher>(plan.store,
                                      std::map<std::string, std::string>{{new_url, *manifest}})};
  if (auto release = check_release(config, rotated, "macos", "x86_64"); !release) {
    return fail("The manifest signed with the new key was refused as a client would refuse it: " +
                release.error() + " Nothing was written.");
  }

  std::error_code ec;
  fs::create_directories(new_file->parent_path(), ec);
  if (auto ok = write_file_atomic(*new_file, *manifest); !ok) return fail(ok.error());
  if (auto ok = write_file_atomic(listed->list_file, *list); !ok) {
    fs::remove(*new_file, ec);
    return fail(ok.error());
  }
  return "Signed " + store_relative(plan.store, *new_file) + " with " + entry.id +
         "'s new key and " + store_relative(plan.store, listed->list_file) +
         " naming it. Upload, in this order:\n  1. " + store_relative(plan.store, *new_file) +
         "\n  2. " + store_relative(plan.store, listed->list_file) +
         "\nClients read the list, then the manifest it names: the manifest first means every "
         "list a client can read names a manifest that is there and signed with the key beside "
         "it. Leave " +
         store_relative(plan.store, *old_file) +
         " in place for a day, for clients that read the old list just before the upload.\n";
}

}  // namespace tolvane::publish
