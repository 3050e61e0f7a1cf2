// The page names the backend's status, phase and outcome words in one frozen object, NAMES;
// these tests hold that object to the backend's constants and the rest of the page to it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "install/outcome_names.h"
#include "install/phase_names.h"
#include "trust/status_names.h"

namespace tolvane {
namespace {

std::string page_script() {
  std::ifstream in(TOLVANE_PAGE_SCRIPT);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text of `const NAMES = Object.freeze({...});`, empty when the page has none.
std::string names_block(const std::string& script) {
  const auto start = script.find("const NAMES = Object.freeze({");
  if (start == std::string::npos) return {};
  const auto end = script.find("\n});", start);
  if (end == std::string::npos) return {};
  return script.substr(start, end + 4 - start);
}

// key -> word of one group, `group: Object.freeze({ key: 'word', ... })`, of the block.
std::map<std::string, std::string> page_group(const std::string& block, const std::string& group) {
  std::map<std::string, std::string> members;
  const std::regex group_pattern("\\b" + group + ":\\s*Object\\.freeze\\(\\{([^}]*)\\}\\)");
  std::smatch found;
  if (!std::regex_search(block, found, group_pattern)) return members;
  const std::string body = found[1];
  const std::regex member("(\\w+):\\s*'([^']*)'");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), member);
       it != std::sregex_iterator(); ++it) {
    members[(*it)[1]] = (*it)[2];
  }
  return members;
}

template <class Words>
std::set<std::string> backend(const Words& all) {
  return {all.begin(), all.end()};
}

std::set<std::string> words_of(const std::map<std::string, std::string>& members) {
  std::set<std::string> words;
  for (const auto& [key, word] : members) words.insert(word);
  return words;
}

struct Group {
  std::string name;   // in NAMES
  std::string alias;  // the page's short name for it
  std::set<std::string> backend_words;
};

const std::vector<Group>& groups() {
  static const std::vector<Group> all = {
      {"status", "STATUS", backend(status_name::all)},
      {"phase", "PHASE", backend(phase_name::all)},
      {"outcome", "OUTCOME", backend(outcome_name::all)},
  };
  return all;
}

TEST(PageNames, AreExactlyTheBackendsWords) {
  const std::string block = names_block(page_script());
  ASSERT_FALSE(block.empty()) << "ui/app.js has no NAMES object";
  for (const Group& group : groups()) {
    SCOPED_TRACE(group.name);
    EXPECT_EQ(words_of(page_group(block, group.name)), group.backend_words);
  }
}

TEST(PageNames, EveryUseNamesAMemberOfNames) {
  const std::string script = page_script();
  ASSERT_NE(script.find("const { status: STATUS, phase: PHASE, outcome: OUTCOME } = NAMES;"),
            std::string::npos);
  const std::string block = names_block(script);
  std::size_t uses = 0;
  for (const Group& group : groups()) {
    const auto members = page_group(block, group.name);
    const std::regex use("\\b" + group.alias + "\\.(\\w+)");
    for (auto it = std::sregex_iterator(script.begin(), script.end(), use);
         it != std::sregex_iterator(); ++it) {
      ++uses;
      EXPECT_TRUE(members.contains((*it)[1])) << group.alias << "." << (*it)[1];
    }
  }
  EXPECT_GT(uses, 0u);
}

// A status or phase word typed out anywhere else in the page would escape the check above.
TEST(PageNames, StatusAndPhaseWordsAreWrittenOnlyInNames) {
  std::string script = page_script();
  const std::string block = names_block(script);
  ASSERT_FALSE(block.empty());
  script.erase(script.find(block), block.size());
  for (const Group& group : groups()) {
    if (group.name == "outcome") continue;  // "failed" is also a card's own state
    for (const std::string& word : group.backend_words) {
      for (const char quote : {'\'', '"', '`'}) {
        const std::string quoted = quote + word + quote;
        EXPECT_FALSE(script.contains(quoted)) << quoted << " outside NAMES";
      }
    }
  }
}

}  // namespace
}  // namespace tolvane
