#include "core/app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/protocol.h"
#include "temp_folder.h"

namespace tolvane {
namespace {

// The window gets the stored look before the page asks for anything: from the settings file
// alone, with a damaged or missing file read as "system", and without reaching the store.
TEST(ShellApp, TheDocumentStartScriptCarriesTheStoredLook) {
  const std::string valid_head =
      "{\n  \"keep_apps_updated\": false,\n  \"channel\": \"stable\",\n"
      "  \"install_location\": \"system\",\n  \"start_at_login\": false,\n";
  struct Case {
    std::string name;
    std::optional<std::string> file;  // nothing: no settings.json at all
    std::string theme;
  };
  const std::vector<Case> cases = {
      {"dark", valid_head + "  \"theme\": \"dark\"\n}", "dark"},
      {"light", valid_head + "  \"theme\": \"light\"\n}", "light"},
      {"system", valid_head + "  \"theme\": \"system\"\n}", "system"},
      {"no file", std::nullopt, "system"},
      {"not JSON", "{\"theme\": \"dark\"", "system"},
      {"theme of another spelling", valid_head + "  \"theme\": \"Dark\"\n}", "system"},
      {"another setting out of range",
       "{\"keep_apps_updated\": false, \"channel\": \"beta\", \"install_location\": \"system\", "
       "\"theme\": \"dark\"}",
       "system"},
      {"script in the value", valid_head + "  \"theme\": \"dark\\\";alert(1);//\"\n}", "system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder folder;
    const std::filesystem::path data_dir = folder / "data";
    if (c.file) {
      std::filesystem::create_directory(data_dir);
      std::ofstream(data_dir / "settings.json", std::ios::binary) << *c.file;
    }
    int stores = 0;
    CommandContext context{.data_dir = [&] { return data_dir; },
                           .home = {},
                           .store =
                               [&stores] {
                                 ++stores;
                                 return StoreConfig{};
                               },
                           .tools = ToolPaths{},
                           .open_link = {},
                           .set_settings = {}};
    const ShellApp app = make_shell_app({}, std::move(context));
    EXPECT_EQ(app.theme, c.theme);
    const std::string script = bridge_script(app);
    EXPECT_NE(script.find("const theme = \"" + c.theme + "\";"), std::string::npos);
    EXPECT_EQ(script.find("alert"), std::string::npos);
    EXPECT_EQ(stores, 0) << "the store was reached before the page asked";
    EXPECT_EQ(std::filesystem::exists(data_dir), c.file.has_value())
        << "reading the look created the data folder";
  }
}

}  // namespace
}  // namespace tolvane
