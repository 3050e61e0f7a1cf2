#include <gtest/gtest.h>
#include <plist/plist.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/tool_paths.h"
#include "platform/tool_runner.h"
#include "plist_files.h"
#include "temp_folder.h"

namespace tolvane {
namespace {

using nlohmann::json;
using testing::PlistFormat;
using testing::TempFolder;

using PlistOwner = std::unique_ptr<void, decltype(&plist_free)>;

// A property list with every kind that has a JSON form, nested.
PlistOwner rich_plist() {
  PlistOwner dict(plist_new_dict(), &plist_free);
  plist_dict_set_item(dict.get(), "CFBundleIdentifier", plist_new_string("app.ambrel"));
  plist_dict_set_item(dict.get(), "CFBundleShortVersionString", plist_new_string("1.2.3"));
  plist_dict_set_item(dict.get(), "Name", plist_new_string("Ambr\xc3\xa9l \"quoted\""));
  plist_dict_set_item(dict.get(), "LSUIElement", plist_new_bool(1));
  plist_dict_set_item(dict.get(), "Count", plist_new_uint(42));
  plist_dict_set_item(dict.get(), "Ratio", plist_new_real(0.5));
  plist_t list = plist_new_array();
  plist_array_append_item(list, plist_new_string("a"));
  plist_t inner = plist_new_dict();
  plist_dict_set_item(inner, "k", plist_new_bool(0));
  plist_array_append_item(list, inner);
  plist_dict_set_item(dict.get(), "List", list);
  return dict;
}

void write(const std::filesystem::path& file, plist_t node, PlistFormat format) {
  char* bytes = nullptr;
  std::uint32_t length = 0;
  if (format == PlistFormat::xml) {
    plist_to_xml(node, &bytes, &length);
  } else {
    plist_to_bin(node, &bytes, &length);
  }
  const std::unique_ptr<char, decltype(&std::free)> owner(bytes, &std::free);
  std::ofstream(file, std::ios::binary).write(bytes, length);
}

class PlutilStandIn : public ::testing::Test {
 protected:
  TempFolder temp;
  std::filesystem::path plutil = system_tool_paths().plutil;

  Result<std::string> convert(const std::filesystem::path& file) {
    return run_tool(plutil, {"-convert", "json", "-o", "-", file.string()});
  }
};

TEST_F(PlutilStandIn, ConvertsXmlAndBinaryListsToTheSameJson) {
  const json expected = {{"CFBundleIdentifier", "app.ambrel"},
                         {"CFBundleShortVersionString", "1.2.3"},
                         {"Name", "Ambr\xc3\xa9l \"quoted\""},
                         {"LSUIElement", true},
                         {"Count", 42},
                         {"Ratio", 0.5},
                         {"List", json::array({"a", json{{"k", false}}})}};
  const auto plist = rich_plist();
  for (const auto format : {PlistFormat::xml, PlistFormat::binary}) {
    SCOPED_TRACE(format == PlistFormat::xml ? "xml" : "binary");
    const auto file = temp / "Info.plist";
    write(file, plist.get(), format);
    const auto output = convert(file);
    ASSERT_TRUE(output.has_value()) << output.error();
    EXPECT_EQ(json::parse(*output), expected);
  }
}

// A string or key holding a NUL reads up to it, as the library's own writers keep it: its
// plain getters stop the whole process on an assertion for such a node.
TEST_F(PlutilStandIn, ReadsAStringOrAKeyUpToItsFirstNul) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"nul.bplist",
       std::string("bplist00\xd1\x01\x02Sk\x00xSv\x00w\x08\x0b\x0f\x00\x00\x00\x00\x00\x00\x01"
                   "\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                   "\x00\x00\x00\x00\x00\x00\x13",
                   54)},
      {"nul.plist",
       std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>k</key><string>v\0w</string></dict></plist>\n",
                   114)},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    std::ofstream(temp / name, std::ios::binary) << bytes;
    const auto output = convert(temp / name);
    ASSERT_TRUE(output.has_value()) << output.error();
    EXPECT_EQ(json::parse(*output), json({{"k", "v"}}));
  }
}

TEST_F(PlutilStandIn, Failures) {
  std::ofstream(temp / "broken.plist") << "<?xml version=\"1.0\"?><plist><dict><key>";
  std::ofstream(temp / "empty.plist");
  std::filesystem::create_directories(temp / "folder.plist");
  PlistOwner dated(plist_new_dict(), &plist_free);
  plist_dict_set_item(dated.get(), "When", plist_new_date(0, 0));
  write(temp / "dated.plist", dated.get(), PlistFormat::xml);

  const std::string missing =
      ": file does not exist or is not readable or is not a regular file (Error "
      "Domain=NSCocoaErrorDomain Code=260 \"The file couldn't be opened because there is no "
      "such file.\")";
  const std::string unreadable =
      ": Property List error: The data couldn't be read because it isn't in the correct format.";
  struct Row {
    std::string file;
    std::string message;  // after the file's path
  };
  const std::vector<Row> rows = {
      {"missing.plist", missing},
      {"folder.plist", missing},
      {"broken.plist", unreadable},
      {"empty.plist", unreadable},
      {"dated.plist", ": invalid object in plist for destination format"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const auto file = (temp / row.file).string();
    const auto output = convert(file);
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error(), plutil.string() + " " + file + row.message);
  }
}

TEST_F(PlutilStandIn, WrongUsage) {
  const std::string usage =
      "usage: plutil -convert json -o - FILE; (this stand-in converts one property list to JSON "
      "on standard output)";
  const std::vector<std::vector<std::string>> calls = {
      {},
      {"-convert", "json", "-o", "-"},
      {"-convert", "json", "-o", "out.json", "Info.plist"},
      {"-lint", "json", "-o", "-", "Info.plist"},
      {"-convert", "json", "-o", "-", "a.plist", "b.plist"},
  };
  for (const auto& args : calls) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto output = run_tool(plutil, args);
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error(), plutil.string() + " " + usage);
  }
  const auto xml1 = run_tool(plutil, {"-convert", "xml1", "-o", "-", "Info.plist"});
  ASSERT_FALSE(xml1.has_value());
  EXPECT_EQ(xml1.error(),
            plutil.string() + " plutil: this stand-in converts to json only, not 'xml1'");
}

}  // namespace
}  // namespace tolvane
