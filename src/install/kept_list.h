#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"
#include "trust/store_config.h"
#include "trust/tool_list.h"

namespace tolvane {

// The last signed list of a channel that verify checked, kept in the data folder as the store
// served it, so that the local checks of installed copies still know the listed tools when the
// store cannot be reached. Being the signed document itself, it is trusted only as far as its
// signature holds when it is read back.
std::filesystem::path kept_list_path(const std::filesystem::path& data_dir,
                                     std::string_view channel);

// Keeps the bytes of a list that has just passed read_tool_list, replacing the older one.
[[nodiscard]] Result<void> keep_list(const std::filesystem::path& data_dir,
                                     std::string_view channel, std::string_view body);

// The kept list of the channel, checked again as a fetched one is (read_tool_list).
[[nodiscard]] Result<Catalogue> read_kept_list(const std::filesystem::path& data_dir,
                                               const StoreConfig& config, std::string_view channel);

}  // namespace tolvane
