#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <stdexcept>
#include <string>

#include "trust/base64.h"
#include "trust/canonical_json.h"
#include "trust/signed_document.h"

namespace {

using nlohmann::json;

json tool_entry(int i, const std::string& key) {
  const std::string id = "tool-" + std::to_string(i);
  return {
      {"id", id},
      {"name", "Tölvu Tool " + std::to_string(i)},
      {"summary",
       "Keeps a steady eye on files, folders and the odd \"quoted\" thing — for "
       "people who like their desktop tidy and their backups current."},
      {"package_prefix", id},
      {"bundle_name", "Tool " + std::to_string(i) + ".app"},
      {"manifest_url", "https://store.tolvane.app/packages/" + id + "/latest-stable.json"},
      {"public_key", key},
      {"enabled", i % 5 != 0},
      {"info_url", "https://store.tolvane.app/packages/" + id + "/details.json"},
  };
}

// A signed tool list just under the 64 KiB limit, signed as the publisher would sign it.
struct SignedList {
  std::string document;
  std::string key;
  json payload;

  SignedList() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    crypto_sign_keypair(pk.data(), sk.data());
    key = tolvane::encode_base64(pk);

    const std::string signature_room = R"({"payload":,"signature":""})" + std::string(88, 'A');
    payload = {{"format_version", 1}, {"channel", "stable"}, {"apps", json::array()}};
    for (int i = 0;; ++i) {
      json next = payload;
      next["apps"].push_back(tool_entry(i, key));
      if (next.dump(2).size() + signature_room.size() > tolvane::kSignedDocumentLimit) break;
      payload = std::move(next);
    }
    const std::string bytes = tolvane::canonical_json(payload);
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                         bytes.size(), sk.data());
    // Indented, as a publisher's tool would write it: the verifier must not care.
    document = R"({"payload":)" + payload.dump(2) + R"(,"signature":")" +
               tolvane::encode_base64(sig) + R"("})";
    if (!tolvane::verify_signed_document(document, key)) throw std::runtime_error("not verified");
  }
};

const SignedList& list() {
  static const SignedList l;
  return l;
}

void BM_VerifySignedToolList(benchmark::State& state) {
  const auto& l = list();
  for (auto _ : state) {
    auto result = tolvane::verify_signed_document(l.document, l.key);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * l.document.size()));
  state.counters["document_bytes"] = static_cast<double>(l.document.size());
  state.counters["apps"] = static_cast<double>(l.payload["apps"].size());
}
BENCHMARK(BM_VerifySignedToolList);

void BM_CanonicalJsonToolList(benchmark::State& state) {
  const auto& l = list();
  for (auto _ : state) {
    auto bytes = tolvane::canonical_json(l.payload);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * tolvane::canonical_json(l.payload).size()));
}
BENCHMARK(BM_CanonicalJsonToolList);

}  // namespace

BENCHMARK_MAIN();
