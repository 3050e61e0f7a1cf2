#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/result.h"
#include "signing.h"

namespace tolvane::publish {

struct PackagePlan {
  std::string platform;      // "macos" or "windows"
  std::string architecture;  // "x86_64", "arm64" or "x64"
  std::filesystem::path file;
  std::string url;
};

// Reads "PLATFORM/ARCH=FILE@URL".
[[nodiscard]] Result<PackagePlan> parse_package_spec(std::string_view text);

// The allowed file name with the version for a platform pair, or an error for an unknown pair.
[[nodiscard]] Result<std::string> package_file_name(std::string_view prefix,
                                                    std::string_view version,
                                                    std::string_view platform,
                                                    std::string_view architecture);

// Each builds the payload, runs the app's own checks on it and answers the signed document.
[[nodiscard]] Result<std::string> build_manifest(std::string_view prefix, std::string_view version,
                                                 const std::vector<PackagePlan>& packages,
                                                 const SecretKey& key);
// `base_dir` resolves "public_key_file" members of the description.
[[nodiscard]] Result<std::string> build_tool_list(const nlohmann::ordered_json& description,
                                                  const std::filesystem::path& base_dir,
                                                  const SecretKey& key);
[[nodiscard]] Result<std::string> build_details(const nlohmann::ordered_json& description,
                                                const SecretKey& key);

// Reads a description file: a JSON object.
[[nodiscard]] Result<nlohmann::ordered_json> read_description(const std::filesystem::path& file);

}  // namespace tolvane::publish
