// The part of CoreFoundation the product's property list reader uses, declared for the compile
// check on hosts without the macOS SDK. Written from Apple's public CoreFoundation
// documentation (types, argument order and integer widths on 64-bit macOS); the real framework
// replaces this file on a Mac. Keep both in step when the reader uses more of it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char UInt8;
typedef unsigned int UInt32;
typedef unsigned char Boolean;
typedef signed long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFOptionFlags;
typedef UInt32 CFStringEncoding;
typedef CFIndex CFPropertyListFormat;

typedef const void* CFTypeRef;
typedef CFTypeRef CFPropertyListRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFData* CFDataRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFDictionary* CFDictionaryRef;
typedef struct __CFError* CFErrorRef;

typedef struct {
  CFIndex location;
  CFIndex length;
} CFRange;

static inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
  CFRange range = {location, length};
  return range;
}

enum { kCFStringEncodingUTF8 = 0x08000100 };
enum { kCFPropertyListImmutable = 0 };

extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFAllocatorRef kCFAllocatorNull;

CFTypeID CFGetTypeID(CFTypeRef object);
void CFRelease(CFTypeRef object);
CFTypeID CFDictionaryGetTypeID(void);
CFTypeID CFStringGetTypeID(void);

CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length,
                                      CFAllocatorRef bytes_deallocator);
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef allocator, CFDataRef data,
                                               CFOptionFlags options,
                                               CFPropertyListFormat* format, CFErrorRef* error);
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef allocator, const UInt8* bytes,
                                    CFIndex length, CFStringEncoding encoding,
                                    Boolean is_external_representation);
CFIndex CFStringGetLength(CFStringRef string);
CFIndex CFStringGetBytes(CFStringRef string, CFRange range, CFStringEncoding encoding,
                         UInt8 loss_byte, Boolean is_external_representation, UInt8* buffer,
                         CFIndex max_length, CFIndex* used_length);

#ifdef __cplusplus
}
#endif
