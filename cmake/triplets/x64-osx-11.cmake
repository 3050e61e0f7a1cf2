# The macOS libraries of the app: static, Intel, built for the app's oldest macOS, so the
# bundle links nothing but system frameworks and libraries.
set(VCPKG_TARGET_ARCHITECTURE x64)
set(VCPKG_CRT_LINKAGE dynamic)
set(VCPKG_LIBRARY_LINKAGE static)
set(VCPKG_CMAKE_SYSTEM_NAME Darwin)
set(VCPKG_OSX_ARCHITECTURES x86_64)
set(VCPKG_OSX_DEPLOYMENT_TARGET 11.0)

# The app trusts its carried roots alone. libcurl built with USE_APPLE_SECTRUST asks the
# system's trust store whenever OpenSSL's verification did not pass, so a root that only the
# keychain holds (a company's inspection root, one an administrator planted) would widen trust.
# The fetcher ends the handshake on its own refusal as well; this keeps the fallback out of the
# library altogether. Options of the triplet come after the port's own, so they win.
if(PORT STREQUAL "curl")
  list(APPEND VCPKG_CMAKE_CONFIGURE_OPTIONS -DUSE_APPLE_SECTRUST=OFF)
endif()
