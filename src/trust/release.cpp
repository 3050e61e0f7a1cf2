#include "trust/release.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/address_rule.h"
#include "trust/fetcher.h"
#include "trust/sentences.h"
#include "trust/signed_document.h"
#include "trust/strict_json.h"
#include "trust/version.h"

namespace tolvane {

namespace {

using nlohmann::json;

constexpr std::uint64_t kMaxPackageSize = 1'073'741'824;

struct SupportedPair {
  std::string_view platform;
  std::string_view architecture;
  std::string_view ending_with_version;
  std::string_view ending_without_version;
};

constexpr std::array<SupportedPair, 3> kPairs = {{
    {"windows", "x64", "-Windows-x64.msi", "-Windows-x64.msi"},
    {"macos", "x86_64", "-macOS-x64.dmg", "-macOS-x86_64.dmg"},
    {"macos", "arm64", "-macOS-arm64.dmg", "-macOS-arm64.dmg"},
}};

std::unexpected<std::string> refused(std::string_view reason) {
  return fail("The app's signed manifest " + std::string(reason) + ". Refused.");
}

constexpr std::array<std::string_view, 3> kManifestMembers = {"artifacts", "format_version",
                                                              "version"};
constexpr std::array<std::string_view, 6> kPackageMembers = {"architecture", "filename", "platform",
                                                             "sha256",       "size",     "url"};

// Members of another type are read as empty text and then fail their own rule.
std::string text_member(const StrictObject& object, std::string_view name) {
  auto text = object.string(name);
  return text ? std::move(*text) : std::string();
}

bool is_lower_hex_sha256(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

Result<Release> check_payload(const json& payload, const AppEntry& entry,
                              const PlatformPair& here) {
  const auto manifest =
      StrictObject::open(payload, kManifestMembers, {}, StrictObject::Members::exact);
  if (!manifest) return refused("has an unsupported format");
  const auto format_version = manifest->unsigned_integer<std::uint64_t>("format_version");
  if (!format_version || *format_version != 1) return refused("has an unsupported format");
  const auto version = manifest->string("version");
  if (!version || !parse_version(*version)) return refused("has an unsupported version");
  const auto artifacts = manifest->array("artifacts");
  if (!artifacts) return refused("has an invalid package list");

  std::optional<Release> chosen;
  std::array<bool, kPairs.size()> seen{};
  for (const auto& value : **artifacts) {
    const auto artifact =
        StrictObject::open(value, kPackageMembers, {}, StrictObject::Members::exact);
    if (!artifact) return refused("has an invalid package entry");
    const auto platform = text_member(*artifact, "platform");
    const auto architecture = text_member(*artifact, "architecture");
    const auto pair = std::find_if(kPairs.begin(), kPairs.end(), [&](const SupportedPair& p) {
      return p.platform == platform && p.architecture == architecture;
    });
    if (pair == kPairs.end()) return refused("lists an unsupported platform package");
    const auto slot = static_cast<std::size_t>(pair - kPairs.begin());
    if (seen[slot]) return refused("lists a platform twice");
    seen[slot] = true;

    const auto file_name = text_member(*artifact, "filename");
    const std::string with_version =
        entry.package_prefix + "-" + *version + std::string(pair->ending_with_version);
    const std::string without_version =
        entry.package_prefix + std::string(pair->ending_without_version);
    if (file_name != with_version && file_name != without_version) {
      return refused("has an invalid package file name");
    }
    auto sha256 = text_member(*artifact, "sha256");
    if (!is_lower_hex_sha256(sha256)) return refused("has an invalid checksum");
    const auto size = artifact->unsigned_integer<std::uint64_t>("size");
    if (!size || *size < 1 || *size > kMaxPackageSize) {
      return refused("has an invalid package size");
    }
    auto url = text_member(*artifact, "url");
    if (auto plain = is_plain_https_address(url); !plain) return fail(plain.error());
    if (platform == here.platform && architecture == here.architecture) {
      chosen = Release{*version, file_name, std::move(url), std::move(sha256), *size};
    }
  }
  if (!chosen) {
    return fail("Version " + *version + " has no package for " + here.platform + " " +
                here.architecture + ".");
  }
  return std::move(*chosen);
}

Result<Release> check_fetched_release(const Result<std::string>& body, const AppEntry& entry,
                                      std::string_view os_name, std::string_view arch_name) {
  if (!body) return fail(body.error());
  const auto payload = verify_signed_document(*body, entry.public_key);
  if (!payload) return fail("The app's signed manifest is missing, unsigned or invalid. Refused.");
  return check_payload(*payload, entry, normalise_platform(os_name, arch_name));
}

Result<Release> checked_release_or_internal_error(const Result<std::string>& body,
                                                  const AppEntry& entry) noexcept {
  try {
    return check_fetched_release(body, entry, kBuildOs, kBuildArch);
  } catch (...) {
    return fail(kInternalError);
  }
}

}  // namespace

PlatformPair normalise_platform(std::string_view os_name, std::string_view arch_name) {
  std::string platform = os_name == "darwin" ? "macos" : std::string(os_name);
  std::string architecture(arch_name);
  if (platform == "macos" && arch_name == "aarch64") architecture = "arm64";
  if (platform != "macos" && arch_name == "x86_64") architecture = "x64";
  return {std::move(platform), std::move(architecture)};
}

Result<Release> check_release(const StoreConfig& config, const AppEntry& entry,
                              std::string_view os_name, std::string_view arch_name) {
  return check_fetched_release(
      config.fetcher->fetch_document(entry.manifest_url, kSignedDocumentLimit), entry, os_name,
      arch_name);
}

Result<std::vector<ListedTool>> load_tools(const StoreConfig& config, std::string_view channel) {
  auto catalogue = fetch_tool_list(config, channel);
  if (!catalogue) return fail(catalogue.error());
  return load_releases(config, std::move(*catalogue));
}

std::vector<ListedTool> load_releases(const StoreConfig& config, Catalogue catalogue) {
  std::vector<AppEntry> enabled;
  for (auto& entry : catalogue.apps) {
    if (entry.enabled) enabled.push_back(std::move(entry));
  }

  // Every manifest is asked for at once, so the slowest, not the sum, sets the load's time.
  std::vector<Result<Release>> outcomes(enabled.size(), fail(kInternalError));
  std::vector<std::string> urls;
  urls.reserve(enabled.size());
  for (const auto& entry : enabled) urls.push_back(entry.manifest_url);
  try {
    config.fetcher->fetch_documents(
        urls, kSignedDocumentLimit, [&](std::size_t index, Result<std::string> body) {
          if (index < outcomes.size()) {
            outcomes[index] = checked_release_or_internal_error(body, enabled[index]);
          }
        });
  } catch (...) {
    // A fault of the fetcher's own leaves the tools it did not answer with "Internal error."
  }

  std::vector<ListedTool> listing;
  listing.reserve(enabled.size());
  for (std::size_t index = 0; index < enabled.size(); ++index) {
    listing.push_back({std::move(enabled[index]), std::move(outcomes[index])});
  }
  return listing;
}

}  // namespace tolvane
