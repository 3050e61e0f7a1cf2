// The Mac's property list reader: CoreFoundation, as the system reads an app's Info.plist.
#include <CoreFoundation/CoreFoundation.h>

#include <limits>
#include <memory>
#include <type_traits>

#include "platform/property_list.h"

namespace tolvane {
namespace {

struct CFRelease_ {
  void operator()(CFTypeRef object) const { CFRelease(object); }
};
template <class T>
using CFOwner = std::unique_ptr<std::remove_pointer_t<T>, CFRelease_>;

std::optional<std::string> utf8_text(CFStringRef string) {
  const CFRange all = CFRangeMake(0, CFStringGetLength(string));
  CFIndex size = 0;
  if (CFStringGetBytes(string, all, kCFStringEncodingUTF8, 0, false, nullptr, 0, &size) !=
      all.length) {
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  CFStringGetBytes(string, all, kCFStringEncodingUTF8, 0, false,
                   reinterpret_cast<UInt8*>(text.data()), size, &size);
  return text;
}

}  // namespace

Result<std::vector<std::optional<std::string>>> property_list_strings(
    std::string_view bytes, std::span<const std::string_view> keys) {
  if (bytes.empty() ||
      bytes.size() > static_cast<std::size_t>(std::numeric_limits<CFIndex>::max())) {
    return fail("is not a property list");
  }
  const CFOwner<CFDataRef> data(
      CFDataCreateWithBytesNoCopy(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()), kCFAllocatorNull));
  if (!data) return fail("is not a property list");
  const CFOwner<CFPropertyListRef> root(CFPropertyListCreateWithData(
      kCFAllocatorDefault, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
  if (!root) return fail("is not a property list");

  std::vector<std::optional<std::string>> values(keys.size());
  if (CFGetTypeID(root.get()) != CFDictionaryGetTypeID()) return values;
  const auto dictionary = static_cast<CFDictionaryRef>(root.get());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const CFOwner<CFStringRef> key(CFStringCreateWithBytes(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(keys[i].data()),
        static_cast<CFIndex>(keys[i].size()), kCFStringEncodingUTF8, false));
    if (!key) continue;
    const CFTypeRef value = CFDictionaryGetValue(dictionary, key.get());
    if (value != nullptr && CFGetTypeID(value) == CFStringGetTypeID()) {
      values[i] = utf8_text(static_cast<CFStringRef>(value));
    }
  }
  return values;
}

}  // namespace tolvane
