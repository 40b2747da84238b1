// kest-strpkg: a library's strings file (format: StringsFile.h) to its HII string packages, as
// a C++ source holding the package array and a header of the string ids.
//
//   kest-strpkg --name NAME --header OUT.h --source OUT.cpp [--binary OUT.bin] STRINGS
//
// The source defines `const UINT8 NAMEStrings[]`, the packages after their 32-bit length, for
// HiiAddPackageList; the header declares it and an EFI_STRING_ID constant per identifier.
// --binary also writes the same bytes as they are.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/strpkg/StringPackage.h"

namespace {

using kest::strpkg::StringTable;

// The text depends on the arguments alone, with no time or absolute state in it, so equal input
// gives equal text and WriteFile can leave the file as it is.
std::string HeaderText(const std::string &Name, const std::string &Input,
                       const StringTable &Table) {
  std::ostringstream Out;
  Out << "// The string ids and string packages of " << Name << ", made by kest-strpkg from "
      << Input << ".\n#pragma once\n\n#include \"Uefi/HiiPackages.h\"\n\n";
  for (const auto &[Id, Identifier] : Table.Identifiers) {
    char Value[8];
    // A 16-bit id takes six characters and the terminator, which fits the eight bytes.
    std::snprintf(Value, sizeof(Value), "0x%04X", Id);
    Out << "inline constexpr EFI_STRING_ID " << Identifier << " = " << Value << ";\n";
  }
  Out << "\n// The packages after their 32-bit length, for HiiAddPackageList.\nextern const UINT8 "
      << Name << "Strings[];\n";
  return Out.str();
}

// The generated source includes the header for more than the types: a const array at namespace
// scope has internal linkage in C++ unless an extern declaration comes first.
std::string SourceText(const std::string &Name, const std::string &HeaderName,
                       const std::vector<uint8_t> &Bytes) {
  std::ostringstream Out;
  Out << "// The string packages of " << Name << ", made by kest-strpkg.\n#include \"" << HeaderName
      << "\"\n\nconst UINT8 " << Name << "Strings[] = {";
  for (size_t Index = 0; Index < Bytes.size(); Index++) {
    char Byte[8];
    std::snprintf(Byte, sizeof(Byte), "0x%02X,", Bytes[Index]);
    // A new line starts at index 0, 12, 24 and so on. The comma after the last byte is valid in an
    // initialiser.
    Out << (Index % 12 == 0 ? "\n   " : "") << " " << Byte;
  }
  Out << "\n};\n";
  return Out.str();
}

// NAME becomes the front of a C++ variable name in both outputs, so it may hold only ASCII
// letters, digits and underscores and may not start with a digit.
bool IsIdentifier(const std::string &Name) {
  if (Name.empty() || (Name[0] >= '0' && Name[0] <= '9')) {
    return false;
  }
  for (char C : Name) {
    if (!((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_')) {
      return false;
    }
  }
  return true;
}

// Writes Text to Path only when it differs, so that unchanged strings rebuild nothing.
bool WriteFile(const std::string &Path, const std::string &Text) {
  std::ifstream Old(Path, std::ios::binary);
  // A file that does not exist yet skips the comparison and is created below.
  if (Old) {
    std::ostringstream Existing;
    Existing << Old.rdbuf();
    // Returning without opening the file for output keeps its modification time, which is what
    // build tools compare.
    if (Existing.str() == Text) {
      return true;
    }
  }
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Text;
  return static_cast<bool>(Out);
}

// Bad arguments exit with 2, while unreadable input, bad strings and failed writes exit with 1.
int Usage() {
  std::fprintf(stderr,
               "usage: kest-strpkg --name NAME --header OUT.h --source OUT.cpp [--binary OUT.bin] "
               "STRINGS\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::string Name, Header, Source, Binary, Input;
  for (int Index = 1; Index < argc; Index++) {
    std::string Argument = argv[Index];
    std::string *Value = Argument == "--name"     ? &Name
                         : Argument == "--header" ? &Header
                         : Argument == "--source" ? &Source
                         : Argument == "--binary" ? &Binary
                                                  : nullptr;
    if (Value != nullptr) {
      // The option consumes the next argument whatever it looks like, even one starting with "--";
      // an option at the very end has no value.
      if (++Index == argc) {
        return Usage();
      }
      *Value = argv[Index];
    } else if (Input.empty() && !Argument.starts_with("--")) {
      // Only one strings file is taken: a second plain argument, like an unknown option, ends in
      // the usage text.
      Input = Argument;
    } else {
      return Usage();
    }
  }
  // Binary is left out of this test because its output is optional.
  if (Name.empty() || Header.empty() || Source.empty() || Input.empty()) {
    return Usage();
  }
  if (!IsIdentifier(Name)) {
    std::fprintf(stderr, "kest-strpkg: the name \"%s\" is not an identifier\n", Name.c_str());
    return 2;
  }
  std::ifstream File(Input, std::ios::binary);
  if (!File) {
    std::fprintf(stderr, "kest-strpkg: cannot read %s\n", Input.c_str());
    return 1;
  }
  std::ostringstream Text;
  Text << File.rdbuf();
  try {
    // Parsing, id assignment and encoding all finish before the first write, so an InputError from
    // any of them leaves the outputs alone.
    StringTable Table =
        kest::strpkg::BuildStringTable(kest::strpkg::ParseStringsFile(Text.str(), Input), Input);
    std::vector<uint8_t> Bytes = kest::strpkg::EncodePackageArray(Table);
    // Keeps the part after the last slash: gen/Foo.h becomes Foo.h. Without a slash, find_last_of
    // gives npos, and adding 1 wraps to 0, which keeps the whole name.
    std::string HeaderName = Header.substr(Header.find_last_of('/') + 1);
    std::string InputName = Input.substr(Input.find_last_of('/') + 1);
    // The chain stops at the first failure, so outputs later in the order header, source, binary
    // are then not attempted.
    bool Written = WriteFile(Header, HeaderText(Name, InputName, Table)) &&
                   WriteFile(Source, SourceText(Name, HeaderName, Bytes)) &&
                   (Binary.empty() || WriteFile(Binary, std::string(Bytes.begin(), Bytes.end())));
    if (!Written) {
      std::fprintf(stderr, "kest-strpkg: cannot write the outputs of %s\n", Input.c_str());
      return 1;
    }
  } catch (const kest::strpkg::InputError &Error) {
    std::fprintf(stderr, "kest-strpkg: %s\n", Error.what());
    return 1;
  }
  return 0;
}
