#pragma once

namespace tolvane {

// Sentences the person reads that more than one place says, each written here once.

// A tool id the signed list does not carry (install, details, verify).
inline constexpr const char kNotInSignedList[] = "Not in the signed list.";

}  // namespace tolvane
