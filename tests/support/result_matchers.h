#pragma once

// Matchers for Result values that print what the result really held on a mismatch:
//   EXPECT_THAT(fetch(url), FailedWith("The server answered HTTP 404."));
//   EXPECT_THAT(read(file), SucceededWith("alpha"));

#include <gmock/gmock.h>

#include <string>

namespace tolvane::testing {

MATCHER_P(FailedWith, sentence,
          std::string(negation ? "is not" : "is") + " a failure with the sentence \"" +
              std::string(sentence) + "\"") {
  if (arg.has_value()) {
    *result_listener << "which succeeded";
    return false;
  }
  *result_listener << "which failed with \"" << arg.error() << "\"";
  return arg.error() == sentence;
}

MATCHER_P(SucceededWith, value,
          std::string(negation ? "is not" : "is") + " a success holding " +
              ::testing::PrintToString(value)) {
  if (!arg.has_value()) {
    *result_listener << "which failed with \"" << arg.error() << "\"";
    return false;
  }
  *result_listener << "which holds " << ::testing::PrintToString(*arg);
  return *arg == value;
}

}  // namespace tolvane::testing
