// Force-included by the Objective-C++ check: the Mac's current spellings of AppKit names that
// GNUstep still knows only by their older ones. Each maps to the same GNUstep value.
#pragma once

#ifdef __OBJC__
#import <AppKit/AppKit.h>

#define NSEventTypeApplicationDefined NSApplicationDefined
#define NSEventModifierFlagOption NSAlternateKeyMask
#define NSEventModifierFlagCommand NSCommandKeyMask
#endif
