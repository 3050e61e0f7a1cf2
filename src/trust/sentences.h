#pragma once

namespace tolvane {

// Sentences the person reads that more than one place says, each written here once.

// A tool id the signed list does not carry (install, details, verify).
inline constexpr const char kNotInSignedList[] = "Not in the signed list.";
// A fault of the program's own, never of the store or the network.
inline constexpr const char kInternalError[] = "Internal error.";
// A package download longer than its signed size (the fetcher, the publisher's folder store).
inline constexpr const char kDownloadTooLarge[] =
    "The download is larger than the signed size. Refused.";
// A fetched document longer than its limit (the fetcher, the publisher's in-memory store).
inline constexpr const char kDocumentTooLarge[] = "The server response exceeded the safety limit.";

}  // namespace tolvane
