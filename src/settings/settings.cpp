#include "settings/settings.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "platform/executable_path.h"
#include "platform/home_folder.h"
#include "platform/system_error.h"
#include "platform/whole_file.h"
#include "settings/login_item.h"

namespace tolvane {
namespace {

constexpr std::array<std::string_view, 5> kMembers = {
    "keep_apps_updated", "channel", "install_location", "start_at_login", "theme"};
constexpr std::size_t kMaxDepth = 256;
// Far above any real settings file (a few hundred bytes); a huge one is read as unusable.
constexpr std::uint64_t kMaxFileBytes = 1 << 20;

bool one_of(const std::string& value, std::initializer_list<std::string_view> allowed) {
  for (const auto candidate : allowed) {
    if (value == candidate) return true;
  }
  return false;
}

// Checks the syntax without building values and refuses what the DOM parser would hide: one
// of the five members given twice in the top-level object, and absurd nesting.
class ShapeCheck final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      if (name == kMembers[i]) {
        if (seen_[i]) return false;
        seen_[i] = true;
      }
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool enter() { return ++depth_ <= kMaxDepth; }
  bool leave() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
  std::array<bool, kMembers.size()> seen_{};
};

std::optional<Settings> parse_settings_text(const std::string& text) {
  // The parser would skip a byte-order mark silently; the file format has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The lexer takes a NUL byte for the end of input and would accept anything after it; JSON
  // allows none outside strings and none inside them either.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  try {
    ShapeCheck check;
    if (!nlohmann::json::sax_parse(text, &check, nlohmann::json::input_format_t::json, true)) {
      return std::nullopt;
    }
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return settings_from_json(value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

Settings default_settings() {
  return Settings{};
}

bool is_valid_settings(const Settings& settings) {
  return one_of(settings.channel, {"stable", "early"}) &&
         one_of(settings.install_location, {"system", "user"}) &&
         one_of(settings.theme, {"system", "light", "dark"});
}

std::optional<Settings> settings_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  Settings settings;
  const auto keep = value.find("keep_apps_updated");
  const auto channel = value.find("channel");
  const auto location = value.find("install_location");
  if (keep == value.end() || !keep->is_boolean()) return std::nullopt;
  if (channel == value.end() || !channel->is_string()) return std::nullopt;
  if (location == value.end() || !location->is_string()) return std::nullopt;
  settings.keep_apps_updated = keep->get<bool>();
  settings.channel = channel->get<std::string>();
  settings.install_location = location->get<std::string>();
  if (const auto login = value.find("start_at_login"); login != value.end()) {
    if (!login->is_boolean()) return std::nullopt;
    settings.start_at_login = login->get<bool>();
  }
  if (const auto theme = value.find("theme"); theme != value.end()) {
    if (!theme->is_string()) return std::nullopt;
    settings.theme = theme->get<std::string>();
  }
  return settings;
}

nlohmann::ordered_json to_json(const Settings& settings) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["keep_apps_updated"] = settings.keep_apps_updated;
  value["channel"] = settings.channel;
  value["install_location"] = settings.install_location;
  value["start_at_login"] = settings.start_at_login;
  value["theme"] = settings.theme;
  return value;
}

std::string settings_file_text(const Settings& settings) {
  // Two-blank indent, ": " after names, no line break after the closing brace.
  return to_json(settings).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Settings load_settings(const std::filesystem::path& data_dir) {
  const auto text = read_whole_file(data_dir / "settings.json", kMaxFileBytes);
  if (!text) return default_settings();
  const auto settings = parse_settings_text(*text);
  if (!settings || !is_valid_settings(*settings)) return default_settings();
  return *settings;
}

Result<void> save_settings(const std::filesystem::path& data_dir, const Settings& settings) {
  if (!is_valid_settings(settings)) return fail("Invalid settings.");
  std::error_code error;
  std::filesystem::create_directories(data_dir, error);
  if (error) return fail(system_error_text(error));
  // Replaced, never rewritten in place: a state read during a save sees the old or the new
  // settings, and a crash mid-save keeps the old ones. The file keeps the mode it had, as a
  // rewrite in place would.
  if (const int e = replace_file(data_dir / "settings.json", settings_file_text(settings), 0666,
                                 ModeRule::as_before);
      e != 0) {
    return fail(system_error_text(e));
  }
  return {};
}

std::filesystem::path install_root_for(const Settings& settings,
                                       const std::optional<std::filesystem::path>& home) {
  if (settings.install_location != "user") return "/Applications";
  return home ? *home / "Applications" : std::filesystem::path("Applications");
}

std::filesystem::path resolve_install_root(const Settings& settings,
                                           const std::optional<std::filesystem::path>& home) {
  const std::filesystem::path root = install_root_for(settings, home);
  if (settings.install_location != "user") return root;
  // A folder that cannot be made is reported later by whoever needs it.
  std::error_code ignored;
  std::filesystem::create_directories(root, ignored);
  return root;
}

Result<void> set_settings(const std::filesystem::path& data_dir, const Settings& settings,
                          const SaveEnvironment& environment) {
  if (const auto saved = save_settings(data_dir, settings); !saved) return saved;
  const auto home = environment.home();
  if (!home) return fail("No home folder.");
  const auto program = environment.executable();
  if (!program) return fail(program.error());
  if (const auto login = apply_login_item(*home, *program, settings.start_at_login); !login) {
    return fail("Saved, but the login option could not be changed: " + login.error());
  }
  return {};
}

SaveEnvironment system_save_environment() {
  return {
      .home = [] { return home_folder(); },
      .executable = [] { return executable_path(); },
  };
}

Result<void> set_settings(const std::filesystem::path& data_dir, const Settings& settings) {
  return set_settings(data_dir, settings, system_save_environment());
}

}  // namespace tolvane
