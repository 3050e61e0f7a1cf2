// struct stat's times under the Mac's names (st_mtimespec, not st_mtim): glibc's fields are
// renamed while its header is read, and st_mtime and its kin lead to the Mac's fields.
#pragma once

#define st_atim st_atimespec
#define st_mtim st_mtimespec
#define st_ctim st_ctimespec
#include_next <bits/struct_stat.h>
#undef st_atim
#undef st_mtim
#undef st_ctim

#undef st_atime
#define st_atime st_atimespec.tv_sec
#undef st_mtime
#define st_mtime st_mtimespec.tv_sec
#undef st_ctime
#define st_ctime st_ctimespec.tv_sec
