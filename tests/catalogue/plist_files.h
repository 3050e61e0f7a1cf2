#pragma once

#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace tolvane::testing {

enum class PlistFormat { xml, binary };

// Writes a property list dictionary of string values, as the real tools would.
inline void write_plist(const std::filesystem::path& file,
                        const std::map<std::string, std::string>& strings,
                        PlistFormat format = PlistFormat::xml) {
  const std::unique_ptr<void, decltype(&plist_free)> dict(plist_new_dict(), &plist_free);
  for (const auto& [key, value] : strings) {
    plist_dict_set_item(dict.get(), key.c_str(), plist_new_string(value.c_str()));
  }
  char* bytes = nullptr;
  std::uint32_t length = 0;
  if (format == PlistFormat::xml) {
    plist_to_xml(dict.get(), &bytes, &length);
  } else {
    plist_to_bin(dict.get(), &bytes, &length);
  }
  const std::unique_ptr<char, decltype(&std::free)> owner(bytes, &std::free);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes, length);
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// An application folder whose Info.plist holds these strings.
inline std::filesystem::path make_app(const std::filesystem::path& folder,
                                      const std::map<std::string, std::string>& strings) {
  write_plist(folder / "Contents" / "Info.plist", strings);
  return folder;
}

// An executable shell script standing in for a tool.
inline std::filesystem::path write_script(const std::filesystem::path& file,
                                          const std::string& body) {
  {
    std::ofstream out(file, std::ios::trunc);
    out << "#!/bin/sh\n" << body << "\n";
  }
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  return file;
}

}  // namespace tolvane::testing
