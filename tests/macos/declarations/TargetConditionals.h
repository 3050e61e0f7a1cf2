// The Mac's target switches as GoogleTest's headers read them (TARGET_OS_IPHONE picks its
// iOS branch): a macOS target, not iOS or a simulator.
#pragma once

#define TARGET_OS_MAC 1
#define TARGET_OS_OSX 1
#define TARGET_OS_IPHONE 0
#define TARGET_OS_IOS 0
#define TARGET_OS_SIMULATOR 0
