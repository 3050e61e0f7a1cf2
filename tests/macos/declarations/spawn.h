// The Mac's posix_spawn has one flag glibc lacks: children start with every descriptor closed
// except those the file actions name. A distinct bit is all the check needs.
#pragma once

#include_next <spawn.h>

#ifndef POSIX_SPAWN_CLOEXEC_DEFAULT
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
#endif
