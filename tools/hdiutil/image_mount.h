#pragma once

// The hdiutil stand-in's image reader: an ISO 9660 image (Rock Ridge names, modes and
// symbolic links) unpacked as a mount would show it.
#include <filesystem>

namespace tolvane::standin {

// Unpacks every entry of the image below the working folder. An image is outside input:
// entries with absolute paths or ".." components, hard links and special files are refused,
// set-id bits are dropped, and nothing is written through a symbolic link the image made.
// False when the image is refused or cannot be read; the folder may then hold a part of it.
bool unpack_image(const char* image);

// Removes every write bit in the tree, as a read-only mount shows it.
void make_read_only(const std::filesystem::path& root);

// Deletes everything below root, whatever modes a read-only attach left on it.
bool empty_folder(const std::filesystem::path& root);

}  // namespace tolvane::standin
