// Changing keys without a client ever seeing a tool "unavailable": a build that carries the next
// list key accepts the list and details signed with either key, and a tool key changes through
// tolvane-publish rotate-tool-key with its two files uploaded in the order it names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store_builder.h"
#include "trust/details.h"
#include "trust/release.h"

namespace {

using namespace tolvane::testing;

const nlohmann::json kDetails = {{"format_version", 1},           {"app_id", "ambrel"},
                                 {"released", "2026-11-24"},      {"version", "1.0.0"},
                                 {"notes", {"First release."}},   {"needs", "macOS 11 or later"},
                                 {"platforms", {"macOS (Intel)"}}};

// The list and the details signed with `key`.
StorePlan signed_with(const KeyPair& key) {
  StorePlan plan;
  plan.list_key = key;
  plan.tools.push_back(tool("ambrel"));
  plan.tools[0].details = kDetails;
  return plan;
}

// What a client built with these settings answers: the tool's release version and whether its
// details were read, or the list's refusal.
std::string client_sees(const TestStore& store, const std::string& list_key,
                        const std::string& next_list_key) {
  tolvane::StoreSettings settings = store.settings();
  settings.list_key = list_key;
  settings.next_list_key = next_list_key;
  const tolvane::StoreConfig config = tolvane::store_config(settings);
  auto listed = tolvane::load_tools(config, "stable");
  if (!listed) return listed.error();
  if (listed->size() != 1 || !listed->front().release) return "no release";
  auto details = tolvane::app_info(config, "stable", "ambrel");
  return listed->front().release->version + (details ? " with details" : " " + details.error());
}

TEST(KeyRotation, ABuildWithTheNextListKeyAcceptsEitherKey) {
  const KeyPair current = KeyPair::generate();
  const KeyPair next = KeyPair::generate();
  const KeyPair stranger = KeyPair::generate();
  const std::string refused =
      "The signed list is missing, unsigned or invalid. Nothing was accepted.";
  TestStore store(signed_with(current));
  const std::string a = current.public_base64();
  const std::string b = next.public_base64();

  EXPECT_EQ(client_sees(store, a, ""), "1.0.0 with details");
  EXPECT_EQ(client_sees(store, a, b), "1.0.0 with details");

  // Once the store is signed with the next key, only builds that carry it read it.
  store.publish(signed_with(next));
  EXPECT_EQ(client_sees(store, a, ""), refused);
  EXPECT_EQ(client_sees(store, a, b), "1.0.0 with details");
  EXPECT_EQ(client_sees(store, b, ""), "1.0.0 with details");

  // Two keys widen nothing else: a stranger's signature is still the list key's refusal.
  store.publish(signed_with(stranger));
  EXPECT_EQ(client_sees(store, a, b), refused);
}

}  // namespace
