#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tolvane::testing {

// A certificate and its private key, both PEM.
struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
};

// A root authority made at test time (P-256, valid from an hour ago for two days), so that no
// key is ever committed. Each instance is a different authority: a second one proves that a
// client refuses a server it does not know.
class TestCa {
 public:
  explicit TestCa(const std::string& common_name = "Tolvane Test Root");
  ~TestCa();
  TestCa(TestCa&&) noexcept;
  TestCa& operator=(TestCa&&) noexcept;

  const std::string& root_pem() const;
  void write_root_pem(const std::filesystem::path& file) const;

  // A server certificate signed by this authority, for 127.0.0.1 and localhost by default.
  TestCertificate issue_server_certificate(
      const std::vector<std::string>& dns_names = {"localhost"},
      const std::vector<std::string>& ip_addresses = {"127.0.0.1"}) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::testing
