// The Mac's per-locale C functions that libc++ calls when it is configured for an Apple
// target (xlocale(3) and the *_l manual pages), declared over glibc's locale_t. Only the
// names and types matter: the check compiles, it never links.
#pragma once

#include <locale.h>
#include <stddef.h>
#include <stdio.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif
long long strtoll_l(const char*, char**, int, locale_t);
unsigned long long strtoull_l(const char*, char**, int, locale_t);
float strtof_l(const char*, char**, locale_t);
double strtod_l(const char*, char**, locale_t);
long double strtold_l(const char*, char**, locale_t);
int sscanf_l(const char*, locale_t, const char*, ...);
int snprintf_l(char*, size_t, locale_t, const char*, ...);
int asprintf_l(char**, locale_t, const char*, ...);
size_t __mb_cur_max_l(locale_t);
wint_t btowc_l(int, locale_t);
int wctob_l(wint_t, locale_t);
size_t wcsnrtombs_l(char*, const wchar_t**, size_t, size_t, mbstate_t*, locale_t);
size_t wcrtomb_l(char*, wchar_t, mbstate_t*, locale_t);
size_t mbsnrtowcs_l(wchar_t*, const char**, size_t, size_t, mbstate_t*, locale_t);
size_t mbrtowc_l(wchar_t*, const char*, size_t, mbstate_t*, locale_t);
int mbtowc_l(wchar_t*, const char*, size_t, locale_t);
size_t mbrlen_l(const char*, size_t, mbstate_t*, locale_t);
struct lconv* localeconv_l(locale_t);
size_t mbsrtowcs_l(wchar_t*, const char**, size_t, mbstate_t*, locale_t);
#ifdef __cplusplus
}
#endif

#define MB_CUR_MAX_L(locale) __mb_cur_max_l(locale)

// Character class bits of the ctype masks; distinct values are all the check needs.
#define _CTYPE_A 0x00000100u
#define _CTYPE_C 0x00000200u
#define _CTYPE_D 0x00000400u
#define _CTYPE_G 0x00000800u
#define _CTYPE_L 0x00001000u
#define _CTYPE_P 0x00002000u
#define _CTYPE_S 0x00004000u
#define _CTYPE_U 0x00008000u
#define _CTYPE_X 0x00010000u
#define _CTYPE_B 0x00020000u
#define _CTYPE_R 0x00040000u
