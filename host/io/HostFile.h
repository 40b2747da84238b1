// Whole host files read the way kest reports failures: one line with the path and the reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kest::io {

// "PATH: REASON" from errno, for messages.
std::string ErrnoText(const std::filesystem::path &Path);

// Opens a regular file for reading, with its size; -1 with Error as ReadHostFile gives it.
int OpenHostFile(const std::filesystem::path &Path, uint64_t *Size, std::string *Error);

// Reads a regular file whole. A directory, device or FIFO is refused, without waiting, with
// "Is a directory" or "not a regular file"; on failure Error holds "PATH: REASON".
bool ReadHostFile(const std::filesystem::path &Path, std::vector<uint8_t> *Bytes,
                  std::string *Error);

}  // namespace kest::io
