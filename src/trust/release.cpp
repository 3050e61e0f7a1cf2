#include "trust/release.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/address_rule.h"
#include "platform/open_file_limit.h"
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

Result<Release> checked_release_or_internal_error(DocumentSession& session,
                                                  const AppEntry& entry) noexcept {
  try {
    return check_fetched_release(session.fetch_document(entry.manifest_url, kSignedDocumentLimit),
                                 entry, kBuildOs, kBuildArch);
  } catch (...) {
    return fail(kInternalError);
  }
}

std::unique_ptr<DocumentSession> session_or_nothing(const Fetcher& fetcher) noexcept {
  try {
    return fetcher.open_session();
  } catch (...) {
    return nullptr;
  }
}

// How often the load looks whether its checks wait on the server.
constexpr auto kRampTick = std::chrono::milliseconds(5);

}  // namespace

std::size_t manifest_workers_to_add(std::size_t running, std::size_t waiting, std::size_t most,
                                    std::size_t checked_in_tick) {
  // Workers that check two manifests a tick each are kept busy by this computer; slower checks
  // say the server's latency sets the pace, and more connections at once help.
  if (waiting == 0 || running >= most || (running > 0 && checked_in_tick >= 2 * running)) {
    return 0;
  }
  // Four times as many each tick: a slow server has every worker it may get within a few ticks.
  return std::min({std::max<std::size_t>(3 * running, 1), most - running, waiting});
}

std::size_t manifest_check_workers(std::size_t tools, std::uint64_t open_file_limit) {
  // A check in flight holds up to five descriptors (its connection, libcurl's wake-up pair
  // and, for a host name, the lookup's pair). One load takes at most a sixteenth of the limit,
  // leaving room for the rest of the program and for a second command loading at the same
  // time; 64 at once keep 200 slow manifests well within a second and a half.
  constexpr std::uint64_t kMostAtOnce = 64;
  const std::uint64_t workers = std::clamp<std::uint64_t>(open_file_limit / 16, 1, kMostAtOnce);
  return static_cast<std::size_t>(std::min<std::uint64_t>(workers, tools));
}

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

  // Each slot is written by the one thread that took its index; the joins below publish them.
  std::vector<Result<Release>> outcomes(enabled.size(), fail(kInternalError));
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t checked = 0;   // manifests checked so far
  std::size_t finished = 0;  // workers that found nothing left to check
  const auto check_remaining = [&] {
    {
      // A session keeps its connection for the worker's next manifest.
      const auto session = session_or_nothing(*config.fetcher);
      for (std::size_t index = next++; index < enabled.size(); index = next++) {
        if (session) outcomes[index] = checked_release_or_internal_error(*session, enabled[index]);
        const std::lock_guard lock(mutex);
        ++checked;
      }
    }
    const std::lock_guard lock(mutex);
    ++finished;
    changed.notify_one();
  };

  // One worker to begin with; more join while the checks wait on the server rather than on
  // this computer, so a quick server is asked over a few kept connections and a slow one over
  // many at once.
  const std::size_t most = manifest_check_workers(enabled.size(), open_file_limit());
  std::vector<std::thread> workers;
  workers.reserve(most);  // nothing below throws while a worker runs unjoined
  const auto start_workers = [&](std::size_t count) {
    for (std::size_t started = 0; started < count; ++started) {
      try {
        workers.emplace_back(check_remaining);
      } catch (const std::system_error&) {
        return false;  // the system refused another thread: those running check every tool
      }
    }
    return true;
  };
  bool may_add = start_workers(std::min<std::size_t>(most, 1));
  if (workers.empty()) {
    // Not a single thread: the calling thread checks the tools rather than lose them.
    check_remaining();
  } else {
    std::unique_lock lock(mutex);
    std::size_t checked_before = 0;
    while (!changed.wait_for(lock, kRampTick, [&] { return finished == workers.size(); })) {
      const std::size_t taken = std::min(next.load(), enabled.size());
      const std::size_t more = manifest_workers_to_add(workers.size(), enabled.size() - taken, most,
                                                       checked - checked_before);
      checked_before = checked;
      if (more == 0 || !may_add) continue;
      lock.unlock();
      may_add = start_workers(more);
      lock.lock();
    }
  }
  for (auto& worker : workers) worker.join();

  std::vector<ListedTool> listing;
  listing.reserve(enabled.size());
  for (std::size_t index = 0; index < enabled.size(); ++index) {
    listing.push_back({std::move(enabled[index]), std::move(outcomes[index])});
  }
  return listing;
}

}  // namespace tolvane
