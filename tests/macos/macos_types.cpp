// Compiled by the macOS compile checks: the system's types as a Mac declares them, so that a
// conversion or a pair of types that only a Mac's compiler refuses is refused here too.
#include <inttypes.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <type_traits>

static_assert(std::is_same_v<std::int64_t, long long>);
static_assert(std::is_same_v<std::uint64_t, unsigned long long>);
static_assert(std::is_same_v<int64_t, long long>);
static_assert(std::is_same_v<uint64_t, unsigned long long>);
static_assert(std::is_same_v<std::int_least64_t, long long>);
static_assert(std::is_same_v<std::uint_least64_t, unsigned long long>);
static_assert(std::is_same_v<std::intmax_t, long>);
static_assert(std::is_same_v<std::size_t, unsigned long>);

static_assert(std::is_same_v<decltype(INT64_MAX), long long>);
static_assert(std::is_same_v<decltype(INT64_MIN), long long>);
static_assert(std::is_same_v<decltype(UINT64_MAX), unsigned long long>);
static_assert(std::is_same_v<decltype(INT64_C(1)), long long>);
static_assert(std::is_same_v<decltype(UINT64_C(1)), unsigned long long>);
static_assert(std::is_same_v<decltype(INTMAX_MAX), long>);
static_assert(std::is_same_v<decltype(UINTMAX_MAX), unsigned long>);

// -Wformat (in -Wall, an error under -Werror) holds each length against its type.
[[maybe_unused]] void print_lengths(std::uint64_t u, std::int64_t i, std::intmax_t m,
                                    std::uint_fast64_t f) {
  std::printf("%" PRIu64 " %" PRId64 " %" PRIdMAX " %" PRIuFAST64 "\n", u, i, m, f);
  std::sscanf("1", "%" SCNu64, &u);
}
static_assert(std::string_view(PRIu64) == "llu");

static_assert(std::is_same_v<mode_t, std::uint16_t>);
static_assert(std::is_same_v<nlink_t, std::uint16_t>);
static_assert(std::is_same_v<dev_t, std::int32_t>);
static_assert(std::is_same_v<blksize_t, std::int32_t>);
static_assert(std::is_same_v<suseconds_t, std::int32_t>);
static_assert(std::is_same_v<decltype(stat::st_mode), mode_t>);
static_assert(std::is_same_v<decltype(stat::st_nlink), nlink_t>);
static_assert(std::is_same_v<decltype(stat::st_dev), dev_t>);
static_assert(std::is_same_v<decltype(stat::st_blksize), blksize_t>);
static_assert(std::is_same_v<decltype(timeval::tv_usec), suseconds_t>);
static_assert(std::is_same_v<decltype(stat::st_mtimespec), timespec>);
[[maybe_unused]] time_t modified(const struct stat& st) {
  return st.st_mtime;
}
