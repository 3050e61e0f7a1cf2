// Force-included by the Objective-C++ check: the Mac's current spellings of AppKit names that
// GNUstep still knows only by their older ones (each maps to the same GNUstep value), and the
// AppKit API the shell uses that GNUstep lacks, declared from Apple's AppKit documentation.
#pragma once

#ifdef __OBJC__
#import <AppKit/AppKit.h>

#define NSEventTypeApplicationDefined NSApplicationDefined
#define NSEventModifierFlagOption NSAlternateKeyMask
#define NSEventModifierFlagCommand NSCommandKeyMask

NS_ASSUME_NONNULL_BEGIN

// macOS 10.14.
@protocol NSAppearanceCustomization <NSObject>
@property(nullable, strong) NSAppearance* appearance;
@property(readonly, strong) NSAppearance* effectiveAppearance;
@end

@interface NSApplication (AppearanceCustomization) <NSAppearanceCustomization>
@end
@interface NSWindow (AppearanceCustomization) <NSAppearanceCustomization>
@end
@interface NSView (AppearanceCustomization) <NSAppearanceCustomization>
@end

@interface NSColor (DynamicProvider)
// macOS 10.15.
+ (NSColor*)colorWithName:(nullable NSString*)colorName
          dynamicProvider:(NSColor* (^)(NSAppearance* appearance))dynamicProvider;
@end

NS_ASSUME_NONNULL_END
#endif
