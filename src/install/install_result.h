#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tolvane {

struct InstallResult {
  std::string id;
  bool ok = false;
  std::string outcome;
  std::string message;
};

inline nlohmann::ordered_json to_json(const InstallResult& r) {
  nlohmann::ordered_json j;
  j["id"] = r.id;
  j["ok"] = r.ok;
  j["outcome"] = r.outcome;
  j["message"] = r.message;
  return j;
}

}  // namespace tolvane
