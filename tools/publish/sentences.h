#pragma once

namespace tolvane::publish {

// Sentences the publisher reads that more than one step says, each written here once.

// A scratch folder for an image's or a package's check could not be made.
inline constexpr const char kNoScratchFolder[] = "No temporary folder could be made.";

}  // namespace tolvane::publish
