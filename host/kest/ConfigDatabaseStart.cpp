// Starting the DXE configuration database before kest's image.
#include "host/kest/ConfigDatabaseStart.h"

#include <cstring>
#include <filesystem>
#include <vector>

#include "Guid/HobList.h"
#include "Guid/PcdDataBase.h"
#include "Guid/PcdDataBaseHob.h"
#include "Pi/FirmwareFile.h"
#include "Pi/Hob.h"
#include "Protocol/FirmwareVolume2.h"
#include "Protocol/LoadedImage.h"
#include "host/io/HostFile.h"

namespace kest::program {
namespace {

// The driver's file name, whose raw section is the DXE database.
constexpr EFI_GUID kDriverFile = {
    0x80CF7257, 0x87AB, 0x47F9, {0xA3, 0xFE, 0xD5, 0x0B, 0x76, 0xD8, 0x95, 0x41}};

// Filled by StartConfigDatabase before the driver's image is started; ReadSection hands out copies
// of these bytes.
std::vector<uint8_t> gDxeDatabase;
// The HOB list lives as long as the process: DXE images keep pointers into it.
std::vector<uint64_t> gHobList;

// Serves exactly one section, the first raw one (instance 0) of kDriverFile, with the bytes of
// gDxeDatabase. A request for another file, section type or instance gets EFI_NOT_FOUND.
[[nodiscard]] EFI_STATUS EFIAPI ReadSection(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *,
                                            CONST EFI_GUID *Name, EFI_SECTION_TYPE Type,
                                            UINTN Instance, VOID **Buffer, UINTN *Size,
                                            UINT32 *Authentication) {
  if (Name == nullptr || Buffer == nullptr || Size == nullptr || Authentication == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (std::memcmp(Name, &kDriverFile, sizeof(EFI_GUID)) != 0 || Type != EFI_SECTION_RAW ||
      Instance != 0) {
    return EFI_NOT_FOUND;
  }
  // A null *Buffer asks for a pool buffer of the right size, which the caller then owns. A buffer
  // the caller brings is filled only if *Size covers the whole database; otherwise nothing is
  // copied and *Size tells the size needed.
  if (*Buffer == nullptr) {
    EFI_STATUS Status = dxe::Platform::Current().BootServices()->AllocatePool(
        EfiBootServicesData, gDxeDatabase.size(), Buffer);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  } else if (*Size < gDxeDatabase.size()) {
    *Size = gDxeDatabase.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(*Buffer, gDxeDatabase.data(), gDxeDatabase.size());
  *Size = gDxeDatabase.size();
  *Authentication = 0;
  return EFI_SUCCESS;
}

// ReadSection is the one function filled in; the other function slots are null, so a driver
// started from this volume can use it for reading sections and nothing else.
EFI_FIRMWARE_VOLUME2_PROTOCOL gVolume = {nullptr, nullptr, nullptr, ReadSection, nullptr,
                                         nullptr, 0,       nullptr, nullptr,     nullptr};

// Adds one HOB at the end of List, with a GUID after the generic header when Name is given. The
// length is stored in 16 bits, so the caller must make sure that header, data and padding fit;
// MakeHobList checks this before it calls.
void AppendHob(std::vector<uint8_t> &List, UINT16 Type, const EFI_GUID *Name, const uint8_t *Data,
               size_t Size) {
  size_t Header = Name != nullptr ? sizeof(EFI_HOB_GUID_TYPE) : sizeof(EFI_HOB_GENERIC_HEADER);
  // HOB lengths are multiples of 8, so the next header stays aligned. A GUID HOB with 10 bytes of
  // data needs 24 + 10 = 34 bytes and takes 40; the 6 bytes left over stay zero from the resize.
  size_t Length = (Header + Size + 7) / 8 * 8;
  size_t At = List.size();
  List.resize(At + Length, 0);
  EFI_HOB_GENERIC_HEADER Generic = {Type, UINT16(Length), 0};
  std::memcpy(List.data() + At, &Generic, sizeof(Generic));
  if (Name != nullptr) {
    std::memcpy(List.data() + At + 8, Name, sizeof(EFI_GUID));
  }
  // The end HOB comes with null Data and no size, and memcpy must not be given a null pointer even
  // for zero bytes.
  if (Size != 0) {
    std::memcpy(List.data() + At + Header, Data, Size);
  }
}

// The HOB list: the one PEI handed over, or one with the build's PEI database in its working
// form (the default part, then its zeroed data).
bool MakeHobList(const std::filesystem::path &Folder, const std::string &HobListFile,
                 std::string *Error) {
  std::vector<uint8_t> Bytes;
  if (!HobListFile.empty()) {
    if (!io::ReadHostFile(HobListFile, &Bytes, Error)) {
      *Error = "cannot read the HOB list " + *Error;
      return false;
    }
    // The list must end with its end HOB inside the file.
    size_t At = 0;
    // Walks from header to header by HobLength. A HOB whose length reaches past the end of the
    // file is caught on the next round, where no header fits at the new offset.
    for (;;) {
      EFI_HOB_GENERIC_HEADER Hob;
      if (At + sizeof(Hob) > Bytes.size()) {
        *Error = HobListFile + ": the HOB list has no end";
        return false;
      }
      std::memcpy(&Hob, Bytes.data() + At, sizeof(Hob));
      if (Hob.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
        break;
      }
      // A length of 0 would keep the walk at the same offset for ever, and one below 8 would step
      // into the header just read. Lengths that are not multiples of 8 would misalign the HOBs
      // after it.
      if (Hob.HobLength < sizeof(Hob) || Hob.HobLength % 8 != 0) {
        *Error = HobListFile + ": a HOB at offset " + std::to_string(At) + " has the length " +
                 std::to_string(Hob.HobLength);
        return false;
      }
      At += Hob.HobLength;
    }
  } else {
    std::vector<uint8_t> Pei;
    std::string Path = (Folder / "ConfigDatabasePei.db").string();
    if (!io::ReadHostFile(Path, &Pei, Error)) {
      *Error = "cannot read the PEI database " + *Error;
      return false;
    }
    PCD_DB_IMAGE Header;
    if (Pei.size() < sizeof(Header)) {
      *Error = Path + " is shorter than a database header";
      return false;
    }
    std::memcpy(&Header, Pei.data(), sizeof(Header));
    // The first test keeps the copy below inside the file. The second keeps the HOB's length
    // within its 16-bit field: 0xFFF8 is the largest multiple of 8 that fits, so rounding up
    // cannot pass it. The sum is made in 64 bits so that large header values do not wrap.
    if (Header.Length > Pei.size() ||
        sizeof(EFI_HOB_GUID_TYPE) + uint64_t(Header.Length) + Header.UninitDataBaseSize > 0xFFF8) {
      *Error = Path + ": the database does not fit a HOB";
      return false;
    }
    // With a Length of 1000 and an UninitDataBaseSize of 200 the working form has 1200 bytes: the
    // first 1000 from the file, the last 200 zero.
    std::vector<uint8_t> Working(Pei.begin(), Pei.begin() + Header.Length);
    Working.resize(size_t(Header.Length) + Header.UninitDataBaseSize, 0);
    AppendHob(Bytes, EFI_HOB_TYPE_GUID_EXTENSION, &gPcdDataBaseHobGuid, Working.data(),
              Working.size());
    AppendHob(Bytes, EFI_HOB_TYPE_END_OF_HOB_LIST, nullptr, nullptr, 0);
  }
  // The bytes move into 64-bit words so that the list starts on an 8-byte boundary. The word count
  // is rounded up: 50 bytes take 7 words, the last one padded with zeros.
  gHobList.assign((Bytes.size() + 7) / 8, 0);
  std::memcpy(gHobList.data(), Bytes.data(), Bytes.size());
  return true;
}

}  // namespace

bool StartConfigDatabase(dxe::Platform &Platform, const std::string &ImagesFolder,
                         const std::string &HobListFile, EFI_STATUS *DriverStatus,
                         std::string *Error) {
  *DriverStatus = EFI_NOT_FOUND;
  std::filesystem::path Folder = ImagesFolder;
  std::filesystem::path Driver = Folder / "ConfigDatabaseDriver.so";
  std::error_code Code;
  // A folder without the driver is no error: the caller gets true, and *DriverStatus keeps the
  // EFI_NOT_FOUND set above.
  if (!std::filesystem::exists(Driver, Code)) {
    return true;
  }
  std::string Reason;
  if (!io::ReadHostFile((Folder / "ConfigDatabaseDxe.db").string(), &gDxeDatabase, &Reason)) {
    *Error = "cannot read the DXE database " + Reason;
    return false;
  }
  // The HOB list goes into the configuration table before the driver starts, so its entry can look
  // it up there. The table gets the address of gHobList's storage, so the vector must not be
  // resized afterwards.
  if (!MakeHobList(Folder, HobListFile, Error) ||
      EFI_ERROR(Platform.InstallConfigurationTable(&gEfiHobListGuid, gHobList.data()))) {
    // MakeHobList leaves its own message, while a failed install leaves none. This tells them
    // apart only if the caller passes *Error in empty.
    if (Error->empty()) {
      *Error = "cannot install the HOB list";
    }
    return false;
  }
  EFI_BOOT_SERVICES *Boot = Platform.BootServices();
  EFI_HANDLE Device = nullptr;
  EFI_HANDLE Image = nullptr;
  // With Device null, the install creates a new handle for the volume and stores it there. Reason
  // stays empty when this step fails, and the message then names only the file.
  if (EFI_ERROR(Boot->InstallProtocolInterface(
          &Device, (EFI_GUID *)&gEfiFirmwareVolume2ProtocolGuid, EFI_NATIVE_INTERFACE, &gVolume)) ||
      EFI_ERROR(
          Platform.Images.LoadFile(Driver, dxe::ImageServices::Kind::Driver, &Image, &Reason))) {
    *Error = "cannot load " + Driver.string() + (Reason.empty() ? "" : ": " + Reason);
    return false;
  }
  // The driver is loaded from the volume that carries its database.
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  // This has to happen between LoadFile and StartImage: the driver's entry finds the volume
  // through the DeviceHandle of its own loaded image.
  if (!EFI_ERROR(Boot->HandleProtocol(Image, (EFI_GUID *)&gEfiLoadedImageProtocolGuid,
                                      (VOID **)&Loaded))) {
    Loaded->DeviceHandle = Device;
  }
  *DriverStatus = Boot->StartImage(Image, nullptr, nullptr);
  // True means that the start was tried. A failing driver entry shows only in *DriverStatus, so
  // the caller has to look at both results.
  return true;
}

}  // namespace kest::program
