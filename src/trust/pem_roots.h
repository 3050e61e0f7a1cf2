#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct x509_st;

namespace tolvane {

struct CertificateFree {
  void operator()(x509_st* certificate) const;
};
using Certificate = std::unique_ptr<x509_st, CertificateFree>;

// A PEM text read as trusted roots: its certificates, or why it cannot serve (words that
// follow the file's name, "holds no certificate"). Text outside PEM blocks is skipped; every
// block must be a whole certificate and there must be at least one, because a broken roots
// file would otherwise leave the program quietly trusting less than its builder meant.
struct PemRoots {
  std::vector<Certificate> certificates;
  std::string problem;  // empty when the text serves
};
PemRoots read_pem_roots(std::string_view pem);

}  // namespace tolvane
