#include "trust/release.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>

#include "trust/fetcher.h"
#include "trust/signed_document.h"
#include "trust/status.h"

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

std::string member_names(const json& object) {
  std::string names;
  for (const auto& [name, value] : object.items()) {
    if (!names.empty()) names += ',';
    names += name;
  }
  return names;
}

// A name may itself hold a comma, so the joined names alone do not prove the member set.
bool has_members(const json& object, std::size_t count, std::string_view joined) {
  return object.is_object() && object.size() == count && member_names(object) == joined;
}

// Members of another type are read as empty text and then fail their own rule.
std::string text_member(const json& object, const char* name) {
  const auto& value = object.at(name);
  return value.is_string() ? value.get<std::string>() : std::string();
}

bool is_lower_hex_sha256(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A number written without fraction or exponent and not negative.
std::optional<std::uint64_t> unsigned_integer(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<std::uint64_t> package_size(const json& value) {
  const auto size = unsigned_integer(value);
  if (!size || *size < 1 || *size > kMaxPackageSize) return std::nullopt;
  return size;
}

Result<Release> check_payload(const json& payload, const AppEntry& entry,
                              const PlatformPair& here) {
  if (!has_members(payload, 3, "artifacts,format_version,version")) {
    return refused("has an unsupported format");
  }
  if (unsigned_integer(payload.at("format_version")) != 1u) {
    return refused("has an unsupported format");
  }
  const auto& version_value = payload.at("version");
  if (!version_value.is_string() || !parse_version(version_value.get<std::string>())) {
    return refused("has an unsupported version");
  }
  const auto version = version_value.get<std::string>();
  const auto& artifacts = payload.at("artifacts");
  if (!artifacts.is_array()) return refused("has an invalid package list");

  std::optional<Release> chosen;
  std::array<bool, kPairs.size()> seen{};
  for (const auto& artifact : artifacts) {
    if (!has_members(artifact, 6, "architecture,filename,platform,sha256,size,url")) {
      return refused("has an invalid package entry");
    }
    const auto platform = text_member(artifact, "platform");
    const auto architecture = text_member(artifact, "architecture");
    const auto pair = std::find_if(kPairs.begin(), kPairs.end(), [&](const SupportedPair& p) {
      return p.platform == platform && p.architecture == architecture;
    });
    if (pair == kPairs.end()) return refused("lists an unsupported platform package");
    const auto slot = static_cast<std::size_t>(pair - kPairs.begin());
    if (seen[slot]) return refused("lists a platform twice");
    seen[slot] = true;

    const auto file_name = text_member(artifact, "filename");
    const std::string with_version =
        entry.package_prefix + "-" + version + std::string(pair->ending_with_version);
    const std::string without_version =
        entry.package_prefix + std::string(pair->ending_without_version);
    if (file_name != with_version && file_name != without_version) {
      return refused("has an invalid package file name");
    }
    auto sha256 = text_member(artifact, "sha256");
    if (!is_lower_hex_sha256(sha256)) return refused("has an invalid checksum");
    const auto size = package_size(artifact.at("size"));
    if (!size) return refused("has an invalid package size");
    auto url = text_member(artifact, "url");
    if (!is_plain_https_address(url)) {
      return fail("An address in the signed list is not a plain https address. Refused.");
    }
    if (platform == here.platform && architecture == here.architecture) {
      chosen = Release{version, file_name, std::move(url), std::move(sha256), *size};
    }
  }
  if (!chosen) {
    return fail("Version " + version + " has no package for " + here.platform + " " +
                here.architecture + ".");
  }
  return std::move(*chosen);
}

Result<Release> checked_release_or_internal_error(const StoreConfig& config,
                                                  const AppEntry& entry) noexcept {
  try {
    return check_release(config, entry, kBuildOs, kBuildArch);
  } catch (...) {
    return fail("Internal error.");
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
  auto body = config.fetcher->fetch_document(entry.manifest_url, kSignedDocumentLimit);
  if (!body) return fail(body.error());
  const auto payload = verify_signed_document(*body, entry.public_key);
  if (!payload) return fail("The app's signed manifest is missing, unsigned or invalid. Refused.");
  return check_payload(*payload, entry, normalise_platform(os_name, arch_name));
}

Result<std::vector<ListedTool>> load_tools(const StoreConfig& config, std::string_view channel) {
  auto catalogue = fetch_tool_list(config, channel);
  if (!catalogue) return fail(catalogue.error());

  std::vector<AppEntry> enabled;
  for (auto& entry : catalogue->apps) {
    if (entry.enabled) enabled.push_back(std::move(entry));
  }

  // Every slot is written by its own worker only; the joins below publish them.
  std::vector<Result<Release>> outcomes(enabled.size(), fail("Internal error."));
  {
    std::vector<std::jthread> workers;
    workers.reserve(enabled.size());
    for (std::size_t index = 0; index < enabled.size(); ++index) {
      auto work = [&config, &entry = enabled[index], &outcome = outcomes[index]] {
        outcome = checked_release_or_internal_error(config, entry);
      };
      try {
        workers.emplace_back(work);
      } catch (const std::system_error&) {
        // The system refused another thread: check this tool here rather than lose it.
        work();
      }
    }
  }  // every worker is joined here

  std::vector<ListedTool> listing;
  listing.reserve(enabled.size());
  for (std::size_t index = 0; index < enabled.size(); ++index) {
    listing.push_back({std::move(enabled[index]), std::move(outcomes[index])});
  }
  return listing;
}

}  // namespace tolvane
