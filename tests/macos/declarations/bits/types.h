// The Mac's 64-bit integers are long long where glibc's are long: a std::pair<uint64_t, size_t>
// that is one type here is two on a Mac. glibc typedefs them outright, so its names are moved
// aside while its header is read and declared again as the Mac declares them.
#pragma once

#define __int64_t __glibc_int64_t
#define __uint64_t __glibc_uint64_t
#define __int_least64_t __glibc_int_least64_t
#define __uint_least64_t __glibc_uint_least64_t
#include_next <bits/types.h>
#undef __int64_t
#undef __uint64_t
#undef __int_least64_t
#undef __uint_least64_t

__extension__ typedef long long int __int64_t;
__extension__ typedef unsigned long long int __uint64_t;
typedef __int64_t __int_least64_t;
typedef __uint64_t __uint_least64_t;
