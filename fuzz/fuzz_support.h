#pragma once

// What the fuzz targets share: a fixed signing key, an in-memory store and the way a finding
// is reported.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "trust/store_config.h"
#include "trust/tool_list.h"

namespace tolvane::fuzz {

// Strict base64 of the public key that signs every document the targets make (the RFC 8032
// section 7.1 test 1 key, so the known-answer documents verify with it too).
std::string public_key();

// The envelope text {"payload":…,"signature":…} signed over canonical_json(payload).
std::string signed_envelope(const nlohmann::json& payload);

// The input read as one JSON value, or nothing.
std::optional<nlohmann::json> parse_json(const std::uint8_t* data, std::size_t size);
std::optional<nlohmann::json> parse_json(std::string_view text);

// Depth of nested arrays and objects (a scalar is 0).
int nesting(const nlohmann::json& value);

// A store with the list key public_key() that serves these documents (address -> bytes).
StoreConfig memory_store(std::map<std::string, std::string> documents);

// Where memory_store's configuration looks for the tool list of the stable channel.
std::string stable_list_address();

// The one tool the targets' lists and manifests are about, signed with public_key().
AppEntry tool_entry();

// A fresh folder named after name below the temporary folder, made on the first call (a
// target has one; later calls answer the same folder) and removed with everything in it,
// read-only folders too, when the target exits.
const std::filesystem::path& scratch_folder(std::string_view name);

// Prints what broke and aborts, which libFuzzer records as a crash with the input.
[[noreturn]] void finding(std::string_view what);

}  // namespace tolvane::fuzz
