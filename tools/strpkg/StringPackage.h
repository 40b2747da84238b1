// HII string packages in the UEFI binary format (UEFI 2.10, 33.3.6): one package per language,
// gathered in a package array that starts with its own 32-bit length, as images hand them to
// HiiAddPackageList.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/strpkg/StringsFile.h"

namespace kest::strpkg {

// Each language's strings as UCS-2 string blocks from id 1 on, skip blocks over the ids it
// lacks, and the end block. The header's language name id is 0. Throws InputError when a
// package outgrows the 24-bit package length.
std::vector<uint8_t> EncodePackageArray(const StringTable &Table);

// Reads a package array back: the languages in package order and their strings by id. Reads
// the UCS-2 single and multiple string blocks (with or without font), duplicates, skips, font
// and extended blocks; identifiers are not in the packages and stay empty. Throws InputError on
// any length or block that does not fit.
StringTable DecodePackageArray(const std::vector<uint8_t> &Bytes);

}  // namespace kest::strpkg
