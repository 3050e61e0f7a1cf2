// The settings reader: whatever settings.json holds, what is read is valid, and saving and
// reading it again gives the same settings.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "settings/settings.h"

namespace fs = std::filesystem;

namespace {

struct Folders {
  fs::path read;
  fs::path saved;
};

const Folders& folders() {
  static const Folders made = [] {
    const fs::path& root = tolvane::fuzz::scratch_folder("settings");
    Folders f{root / "read", root / "saved"};
    fs::create_directories(f.read);
    fs::create_directories(f.saved);
    return f;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& where = folders();
  {
    std::ofstream out(where.read / "settings.json", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.flush()) tolvane::fuzz::finding("cannot write the input file");
  }
  const auto settings = tolvane::load_settings(where.read);
  if (!tolvane::is_valid_settings(settings)) tolvane::fuzz::finding("read settings are invalid");
  if (!tolvane::save_settings(where.saved, settings)) {
    tolvane::fuzz::finding("read settings cannot be saved");
  }
  if (!(tolvane::load_settings(where.saved) == settings)) {
    tolvane::fuzz::finding("saved settings read back differently");
  }
  return 0;
}
