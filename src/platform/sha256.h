#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tolvane {

// SHA-256 of bytes that arrive in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // The 64 lower-case hex digits of everything given so far; empty when the hash could not be
  // set up (no memory). The hash is spent afterwards.
  std::string final_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// SHA-256 as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 of a file's content, read in blocks; the error is the system error.
[[nodiscard]] std::expected<std::string, int> sha256_hex_of_file(const std::filesystem::path& file);

}  // namespace tolvane
