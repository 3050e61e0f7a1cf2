// Started by the tool runner's tests: prints which of the signals 1 to 31 it starts with
// blocked and which ignored, as "blocked: N N\nignored: N N\n". The C library keeps the
// real-time signals past 31 for itself.
#include <csignal>
#include <cstdio>

int main() {
  sigset_t mask;
  if (::sigprocmask(SIG_BLOCK, nullptr, &mask) != 0) return 2;
  std::printf("blocked:");
  for (int signal = 1; signal < 32; ++signal) {
    // Unqualified: macOS defines sigismember as a macro.
    if (sigismember(&mask, signal) == 1) std::printf(" %d", signal);
  }
  std::printf("\nignored:");
  for (int signal = 1; signal < 32; ++signal) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
      std::printf(" %d", signal);
    }
  }
  std::printf("\n");
  return 0;
}
