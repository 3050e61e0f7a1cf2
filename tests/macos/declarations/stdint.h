// The limits and constants of the 64-bit integers typed as the Mac types them (long long;
// see bits/types.h), so that std::min(x, UINT64_MAX) deduces one type as it does on a Mac.
// intmax_t stays long on both.
#pragma once

#include_next <stdint.h>

#undef __INT64_C
#define __INT64_C(c) c##LL
#undef __UINT64_C
#define __UINT64_C(c) c##ULL
#undef INT64_C
#define INT64_C(c) c##LL
#undef UINT64_C
#define UINT64_C(c) c##ULL

#undef INTMAX_MIN
#define INTMAX_MIN (-9223372036854775807L - 1)
#undef INTMAX_MAX
#define INTMAX_MAX 9223372036854775807L
#undef UINTMAX_MAX
#define UINTMAX_MAX 18446744073709551615UL
