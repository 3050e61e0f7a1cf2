// The Mac's posix_spawn has one flag glibc lacks: children start with every descriptor closed
// except those the file actions name. A distinct bit is all the check needs.
#pragma once

#include_next <spawn.h>

#ifndef POSIX_SPAWN_CLOEXEC_DEFAULT
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
#endif

// With that flag, a descriptor the child shares with us (the link opener's standard streams)
// is kept by this file action, which glibc lacks too.
#ifdef __cplusplus
extern "C" {
#endif
int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t* actions, int fd);
#ifdef __cplusplus
}
#endif
