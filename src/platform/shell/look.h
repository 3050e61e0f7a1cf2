#pragma once

#include <cstdint>
#include <string_view>

namespace tolvane {

// The page's window colour (--window of ui/tokens.css) in one look. A shell paints it behind the
// page and in the window before the page has painted, so the first frames already show the
// stored look instead of the toolkit's own light grey.
struct WindowColor {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

inline constexpr WindowColor kDarkWindowColor{0x0f, 0x12, 0x20};
inline constexpr WindowColor kLightWindowColor{0xf3, 0xf4, 0xf9};

// "light" and "dark" pin the look; any other stored value follows the system, as the page does.
constexpr bool look_is_dark(std::string_view theme, bool system_is_dark) {
  if (theme == "dark") return true;
  if (theme == "light") return false;
  return system_is_dark;
}

constexpr WindowColor window_color(bool dark) {
  return dark ? kDarkWindowColor : kLightWindowColor;
}

}  // namespace tolvane
