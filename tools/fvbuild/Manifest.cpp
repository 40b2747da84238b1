// Reading a volume manifest and turning its files into sections: images in PE32 or TE form,
// in place or not, dependency expressions, raw data and inner volumes.
#include "tools/fvbuild/Manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "tools/fvbuild/Depex.h"
#include "tools/fvbuild/ImageForms.h"

namespace kest::fvbuild {
namespace {

constexpr uint32_t kTeHeaderSize = 40;

// Opens a file to read, refusing what is not one: a directory opens, but reads as nothing.
std::ifstream OpenToRead(const std::filesystem::path &Path, std::ios::openmode Mode) {
  std::error_code Error;
  if (std::filesystem::is_directory(Path, Error)) {
    throw std::runtime_error("cannot read " + Path.string() + ": " + std::strerror(EISDIR));
  }
  errno = 0;
  std::ifstream In(Path, Mode);
  if (!In) {
    throw std::runtime_error("cannot read " + Path.string() + ": " +
                             std::strerror(errno != 0 ? errno : EIO));
  }
  return In;
}

Bytes ReadFile(const std::filesystem::path &Path) {
  std::ifstream In = OpenToRead(Path, std::ios::binary);
  Bytes Data{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  if (In.bad()) {
    throw std::runtime_error("cannot read " + Path.string() + ": " + std::strerror(EIO));
  }
  return Data;
}

// Words of a line, a double-quoted part kept together; "key=value" becomes a map entry.
struct Directive {
  std::string Verb;
  std::vector<std::string> Words;
  std::map<std::string, std::string> Options;
};

Directive Split(const std::string &Line) {
  Directive Out;
  std::vector<std::string> Words;
  std::string Word;
  bool Quoted = false;
  bool Any = false;
  for (char C : Line) {
    if (C == '"') {
      Quoted = !Quoted;
      Any = true;
    } else if (!Quoted && (C == ' ' || C == '\t')) {
      if (Any) {
        Words.push_back(Word);
      }
      Word.clear();
      Any = false;
    } else {
      Word.push_back(C);
      Any = true;
    }
  }
  if (Quoted) {
    throw std::runtime_error("unterminated quote");
  }
  if (Any) {
    Words.push_back(Word);
  }
  if (Words.empty()) {
    return Out;
  }
  Out.Verb = Words[0];
  for (size_t Index = 1; Index < Words.size(); Index++) {
    size_t Equals = Words[Index].find('=');
    if (Equals == std::string::npos) {
      Out.Words.push_back(Words[Index]);
    } else {
      Out.Options[Words[Index].substr(0, Equals)] = Words[Index].substr(Equals + 1);
    }
  }
  return Out;
}

EFI_GUID_BYTES Guid(const std::string &Text) {
  EFI_GUID_BYTES Out;
  if (!ParseGuid(Text, &Out)) {
    throw std::runtime_error("not a GUID: " + Text);
  }
  return Out;
}

uint8_t FileType(const std::string &Name) {
  static const std::map<std::string, uint8_t> kTypes = {{"raw", kFileTypeRaw},
                                                        {"freeform", kFileTypeFreeform},
                                                        {"pei_core", kFileTypePeiCore},
                                                        {"peim", kFileTypePeim},
                                                        {"combined", kFileTypeCombinedPeimDriver},
                                                        {"fv", kFileTypeFirmwareVolumeImage}};
  auto Found = kTypes.find(Name);
  if (Found == kTypes.end()) {
    throw std::runtime_error("unknown file type " + Name);
  }
  return Found->second;
}

uint32_t ReadU32(const Bytes &Image, size_t Offset) {
  if (Offset + 4 > Image.size()) {
    throw std::runtime_error("image too short");
  }
  uint32_t Value;
  std::memcpy(&Value, Image.data() + Offset, 4);
  return Value;
}

// An image placed to run where it lies lands on its section alignment, which a volume can only
// give as a power of two.
uint32_t SectionAlignmentOf(const Bytes &Pe) {
  uint32_t Nt = ReadU32(Pe, 0x3C);
  uint32_t Alignment = ReadU32(Pe, Nt + 24 + 32);
  if (Alignment == 0 || (Alignment & (Alignment - 1)) != 0) {
    throw std::runtime_error("PE image: section alignment " + std::to_string(Alignment) +
                             " is no power of two");
  }
  return Alignment;
}

SectionSpec Section(uint8_t Type, Bytes Data) {
  SectionSpec Out;
  Out.Type = Type;
  Out.Data = std::move(Data);
  return Out;
}

SectionSpec ImageSection(const Bytes &Pe, bool Te, bool Xip, std::optional<uint64_t> Base) {
  SectionSpec Section;
  if (Xip && !Base) {
    throw std::runtime_error("xip needs the volume's base address");
  }
  if (Te) {
    Section.Type = kSectionTe;
    Section.Data = ConvertToTe(Pe);
    uint16_t Stripped = uint16_t(Section.Data[6] | Section.Data[7] << 8);
    // A TE image runs where it lies before memory is there: its base, the stripped bytes less
    // the TE header's 40 in front of the header, goes on the section alignment it was linked
    // with, so that its sections keep theirs.
    Section.DataAlignment = std::max<uint32_t>(8, SectionAlignmentOf(Pe));
    Section.DataPhase = (Stripped - kTeHeaderSize) % Section.DataAlignment;
    if (Xip) {
      // The TE header lies the stripped bytes, less its own 40, above the image base.
      uint64_t VolumeBase = *Base;
      Section.Place = [Pe, VolumeBase, Stripped](uint64_t Offset) {
        return ConvertToTe(RebaseInPlace(Pe, VolumeBase + Offset - (Stripped - kTeHeaderSize)));
      };
    }
  } else {
    Section.Type = kSectionPe32;
    if (Xip) {
      Section.Data = RebaseInPlace(Pe, ReadU32(Pe, ReadU32(Pe, 0x3C) + 24 + 24));
      Section.DataAlignment = SectionAlignmentOf(Pe);
      uint64_t VolumeBase = *Base;
      Section.Place = [Pe, VolumeBase](uint64_t Offset) {
        return RebaseInPlace(Pe, VolumeBase + Offset);
      };
    } else {
      Section.Data = Pe;
      Section.DataAlignment = 8;
    }
  }
  return Section;
}

}  // namespace

Bytes BuildFromManifest(const std::string &Path) {
  std::ifstream In = OpenToRead(Path, std::ios::in);
  std::filesystem::path Folder = std::filesystem::path(Path).parent_path();
  VolumeSpec Spec;
  std::optional<uint64_t> Base;
  std::vector<EFI_GUID_BYTES> Apriori;
  std::string Line;
  for (int Number = 1; std::getline(In, Line); Number++) {
    try {
      if (size_t Hash = Line.find('#'); Hash != std::string::npos) {
        Line.resize(Hash);
      }
      Directive D = Split(Line);
      auto Option = [&](const char *Key) -> const std::string * {
        auto Found = D.Options.find(Key);
        return Found == D.Options.end() ? nullptr : &Found->second;
      };
      if (D.Verb.empty()) {
        continue;
      } else if (D.Verb == "volume") {
        if (auto *Format = Option("format")) {
          Spec.Ffs3 = *Format == "ffs3";
        }
        if (auto *Polarity = Option("polarity")) {
          Spec.ErasePolarity = *Polarity == "1";
        }
        if (auto *Alignment = Option("alignment")) {
          Spec.AlignmentLog2 = uint8_t(std::stoul(*Alignment));
        }
        if (auto *Address = Option("base")) {
          Base = std::stoull(*Address, nullptr, 0);
        }
        if (auto *Name = Option("name")) {
          Spec.Name = Guid(*Name);
        }
        if (auto *Size = Option("size")) {
          Spec.MinimumSize = std::stoull(*Size, nullptr, 0);
        }
      } else if (D.Verb == "apriori") {
        for (const std::string &Word : D.Words) {
          Apriori.push_back(Guid(Word));
        }
      } else if (D.Verb == "file") {
        FileSpec File;
        if (!Option("type") || !Option("name")) {
          throw std::runtime_error("a file needs type= and name=");
        }
        File.Type = FileType(*Option("type"));
        File.Name = Guid(*Option("name"));
        if (auto *Depex = Option("depex")) {
          File.Sections.push_back(Section(kSectionPeiDepex, CompileDepex(*Depex)));
        }
        bool Xip = std::find(D.Words.begin(), D.Words.end(), "xip") != D.Words.end();
        // An image that runs in place in RAM writes its data, which a data checksum would not
        // survive: such a file carries the fixed value instead.
        File.Checksum = std::find(D.Words.begin(), D.Words.end(), "nochecksum") == D.Words.end();
        if (auto *Pe = Option("pe")) {
          File.Sections.push_back(ImageSection(ReadFile(Folder / *Pe), false, Xip, Base));
        }
        if (auto *Te = Option("te")) {
          File.Sections.push_back(ImageSection(ReadFile(Folder / *Te), true, Xip, Base));
        }
        if (auto *Raw = Option("raw")) {
          File.Sections.push_back(Section(kSectionRaw, ReadFile(Folder / *Raw)));
        }
        if (auto *Fv = Option("fv")) {
          SectionSpec Inner = Section(kSectionFirmwareVolumeImage, ReadFile(Folder / *Fv));
          // The inner volume lands on the alignment its header asks for.
          uint32_t Attributes = ReadU32(Inner.Data, 44);
          Inner.DataAlignment = std::max<uint32_t>(8, 1u << ((Attributes >> 16) & 0x1F));
          File.Sections.push_back(Inner);
        }
        if (File.Type == kFileTypeRaw) {
          if (File.Sections.size() != 1 || !Option("raw")) {
            throw std::runtime_error("a raw file holds raw= data and nothing else");
          }
          File.Unsectioned = true;
        }
        Spec.Files.push_back(File);
      } else {
        throw std::runtime_error("unknown directive " + D.Verb);
      }
    } catch (const std::exception &Error) {
      throw std::runtime_error(Path + ":" + std::to_string(Number) + ": " + Error.what());
    }
  }
  if (!Apriori.empty()) {
    Spec.Files.insert(Spec.Files.begin(), AprioriFile(Apriori));
  }
  Bytes Volume = BuildVolume(Spec);
  // Images placed for the base keep their alignment only where the volume keeps its own.
  uint64_t Alignment = uint64_t(1) << ((ReadU32(Volume, 44) >> 16) & 0x1F);
  if (Base && *Base % Alignment != 0) {
    char Text[96];
    std::snprintf(Text, sizeof(Text), ": base 0x%llx is off the volume's alignment 0x%llx",
                  (unsigned long long)*Base, (unsigned long long)Alignment);
    throw std::runtime_error(Path + Text);
  }
  return Volume;
}

}  // namespace kest::fvbuild
