// glibc's sizes of the system's types, with the ones a Mac declares otherwise changed to the
// Mac's (<sys/_types.h>), so that a narrowing the Mac's compiler reports is reported here too.
#pragma once

#include_next <bits/typesizes.h>

#undef __MODE_T_TYPE
#define __MODE_T_TYPE __U16_TYPE
#undef __NLINK_T_TYPE
#define __NLINK_T_TYPE __U16_TYPE
#undef __DEV_T_TYPE
#define __DEV_T_TYPE __S32_TYPE
#undef __BLKSIZE_T_TYPE
#define __BLKSIZE_T_TYPE __S32_TYPE
#undef __SUSECONDS_T_TYPE
#define __SUSECONDS_T_TYPE __S32_TYPE
