// printf and scanf lengths of the 64-bit integers as the Mac types them (long long; see
// bits/types.h), so that -Wformat judges a PRIu64 as a Mac's compiler does. intmax_t and the
// fast types are left as glibc types them, and so are their lengths.
#pragma once

#include_next <inttypes.h>

#undef __PRI64_PREFIX
#define __PRI64_PREFIX "ll"

#undef PRIdMAX
#define PRIdMAX "ld"
#undef PRIiMAX
#define PRIiMAX "li"
#undef PRIoMAX
#define PRIoMAX "lo"
#undef PRIuMAX
#define PRIuMAX "lu"
#undef PRIxMAX
#define PRIxMAX "lx"
#undef PRIXMAX
#define PRIXMAX "lX"
#undef PRIdFAST64
#define PRIdFAST64 "ld"
#undef PRIiFAST64
#define PRIiFAST64 "li"
#undef PRIoFAST64
#define PRIoFAST64 "lo"
#undef PRIuFAST64
#define PRIuFAST64 "lu"
#undef PRIxFAST64
#define PRIxFAST64 "lx"
#undef PRIXFAST64
#define PRIXFAST64 "lX"
#undef SCNdMAX
#define SCNdMAX "ld"
#undef SCNiMAX
#define SCNiMAX "li"
#undef SCNoMAX
#define SCNoMAX "lo"
#undef SCNuMAX
#define SCNuMAX "lu"
#undef SCNxMAX
#define SCNxMAX "lx"
#undef SCNdFAST64
#define SCNdFAST64 "ld"
#undef SCNiFAST64
#define SCNiFAST64 "li"
#undef SCNoFAST64
#define SCNoFAST64 "lo"
#undef SCNuFAST64
#define SCNuFAST64 "lu"
#undef SCNxFAST64
#define SCNxFAST64 "lx"
