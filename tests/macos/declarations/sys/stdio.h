// The Mac's rename with flags (rename(2)), which glibc lacks. Only the names and types matter:
// the check compiles, it never links.
#pragma once

#ifndef RENAME_SWAP
#define RENAME_SWAP 0x00000002
#endif

#ifdef __cplusplus
extern "C" {
#endif
int renamex_np(const char* from, const char* to, unsigned int flags);
#ifdef __cplusplus
}
#endif
