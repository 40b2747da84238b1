// Loading, starting, exiting and unloading images.
#include "host/dxe/Images.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/dxe/DevicePathBytes.h"
#include "host/dxe/ImageFile.h"
#include "host/io/HostFile.h"

namespace kest::dxe {

namespace {

// The next node starts NodeLength bytes on, so a zero length would return the same node for ever.
// The walks below call PathSize first, which refuses a node shorter than its own 4-byte header.
const EFI_DEVICE_PATH_PROTOCOL *NextNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Node) +
                                                            NodeLength(Node));
}

// Bytes of a whole path with its final end node; 0 for a malformed one.
UINTN PathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // A path without an end node would send the scan through unrelated memory, so it gives up with 0
  // once the nodes add up to 1 MiB.
  constexpr UINTN kLimit = 0x100000;
  UINTN Size = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; Size < kLimit; Node = NextNode(Node)) {
    if (NodeLength(Node) < END_DEVICE_PATH_LENGTH) {
      return 0;
    }
    Size += NodeLength(Node);
    // The subtype matters: an end node that merely closes one instance of a multi-instance path is
    // counted and passed over. A 20-byte file path node followed by the 4-byte final end node
    // gives 24.
    if (Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Size;
    }
  }
  return 0;
}

// The file path nodes of the first instance, joined with "\".
std::u16string FilePathText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  std::u16string Text;
  // PathSize doubles as the validity check. Once it has found a final end node, the loop below is
  // sure to stop and can step by node length without checking it again.
  if (Path == nullptr || PathSize(Path) == 0) {
    return Text;
  }
  // Stops at an end node of either subtype, which is what limits the text to the first instance.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; Node->Type != END_DEVICE_PATH_TYPE;
       Node = NextNode(Node)) {
    if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_FILEPATH_DP) {
      continue;
    }
    const auto *Chars = reinterpret_cast<const UINT8 *>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL);
    std::u16string Part;
    // Characters are put together from two bytes, low byte first, because a node may lie at an odd
    // address. An odd last byte is ignored: an 11-byte node has 7 bytes of text, so offsets 0, 2
    // and 4 are read. The text also ends at the first zero character, if there is one.
    for (UINTN Offset = 0; Offset + 1 < NodeLength(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
         Offset += 2) {
      char16_t Char = static_cast<char16_t>(Chars[Offset] | (Chars[Offset + 1] << 8));
      if (Char == 0) {
        break;
      }
      Part.push_back(Char);
    }
    // A separator goes in where neither side brings one: "EFI" and "BOOT.EFI" become
    // "EFI\BOOT.EFI", while "EFI\" and "BOOT.EFI" are joined as they are.
    if (!Text.empty() && Text.back() != u'\\' && !Part.empty() && Part.front() != u'\\') {
      Text.push_back(u'\\');
    }
    Text += Part;
  }
  return Text;
}

// The file name GUID of the path's firmware-volume file node in its text form
// (8-4-4-4-12 hexadecimal digits), or nothing.
std::u16string FirmwareFileText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr || PathSize(Path) == 0) {
    return {};
  }
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; Node->Type != END_DEVICE_PATH_TYPE;
       Node = NextNode(Node)) {
    // The length is checked before the GUID is read, so a short node is passed over. The GUID is
    // then copied out, as the node need not be aligned for it.
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_PIWG_FW_FILE_DP &&
        NodeLength(Node) >= sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(EFI_GUID)) {
      EFI_GUID Name;
      std::memcpy(&Name, reinterpret_cast<const UINT8 *>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL),
                  sizeof(Name));
      // 32 digits, 4 hyphens and the terminating zero make 37. The digits come out in lower case,
      // but the registry folds its keys, so a GUID may be registered in either case.
      char Text[37];
      std::snprintf(Text, sizeof(Text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                    Name.Data1, Name.Data2, Name.Data3, Name.Data4[0], Name.Data4[1], Name.Data4[2],
                    Name.Data4[3], Name.Data4[4], Name.Data4[5], Name.Data4[6], Name.Data4[7]);
      return std::u16string(Text, Text + 36);
    }
  }
  return {};
}

// Folds A to Z alone; other letters must match exactly. RegisterImage and Lookup both pass names
// through here, and a key folded in one place but not the other would not be found.
std::u16string Folded(std::u16string Text) {
  for (char16_t &Char : Text) {
    if (Char >= u'A' && Char <= u'Z') {
      Char = static_cast<char16_t>(Char - u'A' + u'a');
    }
  }
  return Text;
}

// Besides encoding, turns "\" into "/", so that the result serves as a host path as well as
// message text. U+00E9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
std::string Utf8(const std::u16string &Text) {
  std::string Out;
  for (char16_t Char : Text) {
    if (Char < 0x80) {
      Out.push_back(static_cast<char>(Char == u'\\' ? u'/' : Char));
    } else if (Char < 0x800) {
      Out.push_back(static_cast<char>(0xC0 | (Char >> 6)));
      Out.push_back(static_cast<char>(0x80 | (Char & 0x3F)));
    } else {
      Out.push_back(static_cast<char>(0xE0 | (Char >> 12)));
      Out.push_back(static_cast<char>(0x80 | ((Char >> 6) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | (Char & 0x3F)));
    }
  }
  return Out;
}

// Drops the reader's own message; LoadImage words its errors from the file or path it was asked
// for.
bool ReadFile(const std::filesystem::path &File, std::vector<UINT8> *Bytes) {
  std::string Ignored;
  return io::ReadHostFile(File, Bytes, &Ignored);
}

// A one-node file path with its end node, in pool, naming a file loaded from the host.
EFI_DEVICE_PATH_PROTOCOL *FilePathNode(MemoryArena &Memory, const std::string &Name) {
  std::u16string Wide(Name.begin(), Name.end());
  // The node's length covers the header and the text with its terminating zero, but not the end
  // node: "a.efi" takes 4 + 6 * 2 = 16 bytes, and the block 20.
  UINTN NodeSize = sizeof(EFI_DEVICE_PATH_PROTOCOL) + (Wide.size() + 1) * sizeof(char16_t);
  auto *Bytes = static_cast<UINT8 *>(Memory.AllocateBootData(NodeSize + END_DEVICE_PATH_LENGTH));
  if (Bytes == nullptr) {
    return nullptr;
  }
  Bytes[0] = MEDIA_DEVICE_PATH;
  Bytes[1] = MEDIA_FILEPATH_DP;
  // A node's length is stored low byte first in two separate bytes, as the header has no alignment
  // to rely on.
  Bytes[2] = static_cast<UINT8>(NodeSize);
  Bytes[3] = static_cast<UINT8>(NodeSize >> 8);
  std::memcpy(Bytes + 4, Wide.c_str(), (Wide.size() + 1) * sizeof(char16_t));
  UINT8 End[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0};
  std::memcpy(Bytes + NodeSize, End, sizeof(End));
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes);
}

// Gives null for a missing path, a malformed one and an exhausted pool alike, so callers cannot
// tell these apart. The copy belongs to the caller, who gives it back with FreePool.
EFI_DEVICE_PATH_PROTOCOL *CopyPath(MemoryArena &Memory, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Size = Path == nullptr ? 0 : PathSize(Path);
  if (Size == 0) {
    return nullptr;
  }
  auto *Copy = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Memory.AllocateBootData(Size));
  if (Copy != nullptr) {
    std::memcpy(Copy, Path, Size);
  }
  return Copy;
}

}  // namespace

// The platform image gets a handle and a loaded image protocol but no entry in Images_. Find
// therefore does not know it: StartImage, Exit and UnloadImage refuse it, and LoadImage has to
// allow it as a parent by name. The database keeps a pointer to PlatformLoaded_, which lives in
// this object.
ImageServices::ImageServices(HandleDatabase &Handles, MemoryArena &Memory,
                             EFI_SYSTEM_TABLE *SystemTable)
    : Handles_(Handles), Memory_(Memory), SystemTable_(SystemTable) {
  PlatformLoaded_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  PlatformLoaded_.SystemTable = SystemTable;
  PlatformLoaded_.ImageCodeType = EfiBootServicesCode;
  PlatformLoaded_.ImageDataType = EfiBootServicesData;
  (void)Handles_.InstallProtocolInterface(&PlatformImage_, &gEfiLoadedImageProtocolGuid,
                                          EFI_NATIVE_INTERFACE, &PlatformLoaded_);
  Handles_.SetPlatformImage(PlatformImage_);
}

ImageServices::~ImageServices() {
  // Images go before the database they are recorded in.
  while (!Images_.empty()) {
    // Release erases the entry, so the loop takes the first one afresh each time instead of
    // holding an iterator. It uses Handles_ and Memory_, which are references and so must outlive
    // this object.
    Release(Images_.begin()->first);
  }
}

void ImageServices::RegisterImage(const std::u16string &Name, const std::filesystem::path &File,
                                  Kind Kind) {
  // A second registration under the same folded name replaces the first. The file is not looked at
  // here but read anew by each LoadImage that needs it.
  Registry_[Folded(Name)] = Registered{File, Kind};
}

ImageServices::Image *ImageServices::Find(EFI_HANDLE Handle) const {
  auto It = Images_.find(Handle);
  return It == Images_.end() ? nullptr : It->second.get();
}

// Hands back the full text in FileName, for messages and for use as a host path, but searches by
// the last component: "\EFI\Tools\Shell.efi" is looked up as "shell.efi". With a null path
// FileName comes back empty.
const ImageServices::Registered *ImageServices::Lookup(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                       std::u16string *FileName) const {
  *FileName = FilePathText(DevicePath);
  if (FileName->empty()) {
    *FileName = FirmwareFileText(DevicePath);
  }
  std::u16string Name = *FileName;
  size_t Slash = Name.find_last_of(u"\\/");
  if (Slash != std::u16string::npos) {
    Name = Name.substr(Slash + 1);
  }
  auto It = Registry_.find(Folded(Name));
  return It == Registry_.end() ? nullptr : &It->second;
}

// Settles which bytes to load and of which kind, lets NativeModule::Load turn them into a module,
// and has Install record it. The parent must be the platform image or an image still loaded.
// LastError_ is cleared first, so its text belongs to this call.
EFI_STATUS ImageServices::LoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                    const EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                                    UINTN SourceSize, EFI_HANDLE *ImageHandle) {
  LastError_.clear();
  if (ImageHandle == nullptr ||
      (ParentImageHandle != PlatformImage_ && Find(ParentImageHandle) == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (SourceBuffer == nullptr && DevicePath == nullptr) {
    return EFI_NOT_FOUND;
  }
  std::vector<UINT8> Bytes;
  Kind Kind = Kind::Application;
  std::u16string FileName;
  const Registered *Known = Lookup(DevicePath, &FileName);
  if (SourceBuffer != nullptr) {
    auto *Source = static_cast<const UINT8 *>(SourceBuffer);
    // Works on a copy, since the bytes may be replaced below by those of the registered build.
    Bytes.assign(Source, Source + SourceSize);
  }
  // A buffer that holds a shared object is loaded as it is, of the kind its marker names (a
  // driver stays loaded when its entry returns); anything else (a PE32+ file read from a disk)
  // runs as the native build registered under its file name.
  if (SourceBuffer != nullptr && NativeModule::IsSharedObject(Bytes)) {
    ImageFile Marked;
    std::string Unused;
    if (ReadImageFile(Bytes, &Marked, &Unused) && Marked.Kind == ImageKind::Driver) {
      Kind = Kind::Driver;
    }
  }
  // Three cases are left. A registered name wins, with or without a buffer. A buffer that is no
  // shared object and has no registered build is EFI_UNSUPPORTED, even if the path names a host
  // file. Without a buffer, the path's own text is tried as a host file, which is loaded as an
  // application.
  if (SourceBuffer == nullptr || !NativeModule::IsSharedObject(Bytes)) {
    if (Known != nullptr) {
      Kind = Known->Kind;
      if (!ReadFile(Known->File, &Bytes)) {
        LastError_ = "cannot read " + Known->File.string();
        return EFI_LOAD_ERROR;
      }
    } else if (SourceBuffer != nullptr) {
      LastError_ = "no native build registered for " + Utf8(FileName);
      return EFI_UNSUPPORTED;
    } else if (FileName.empty() || !ReadFile(Utf8(FileName), &Bytes)) {
      LastError_ = "no image at " + Utf8(FileName);
      return EFI_NOT_FOUND;
    }
  }
  EFI_STATUS Status;
  std::unique_ptr<NativeModule> Module = NativeModule::Load(Bytes, &Status, &LastError_);
  if (Module == nullptr) {
    return Status;
  }
  Status = Install(std::move(Module), Kind, ParentImageHandle, DevicePath, ImageHandle);
  // The refusal comes after Install, so the caller gets an error together with a valid handle. It
  // must pass that handle to UnloadImage, as StartImage turns down a Refused image.
  if (!EFI_ERROR(Status) && SecurityViolation_) {
    Find(*ImageHandle)->Refused = true;
    LastError_ = "the security policy refuses the image";
    return EFI_SECURITY_VIOLATION;
  }
  return Status;
}

// The way in for the platform itself: the platform image is the parent, the caller names the kind,
// and neither the registry nor SecurityViolation_ is consulted. Errors go to Message and leave
// LastError_ alone.
EFI_STATUS ImageServices::LoadFile(const std::filesystem::path &File, Kind Kind,
                                   EFI_HANDLE *ImageHandle, std::string *Message) {
  EFI_STATUS Status;
  std::unique_ptr<NativeModule> Module = NativeModule::LoadFile(File, &Status, Message);
  if (Module == nullptr) {
    return Status;
  }
  // A temporary path of one node holding the bare file name. Install makes its own copies, so this
  // one is freed whether or not the install succeeds.
  EFI_DEVICE_PATH_PROTOCOL *Path = FilePathNode(Memory_, File.filename().string());
  Status = Install(std::move(Module), Kind, PlatformImage_, Path, ImageHandle);
  (void)Memory_.FreePool(Path);
  return Status;
}

EFI_STATUS ImageServices::Install(std::unique_ptr<NativeModule> Module, Kind Kind,
                                  EFI_HANDLE Parent, const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                  EFI_HANDLE *ImageHandle) {
  auto New = std::make_unique<Image>();
  EFI_LOADED_IMAGE_PROTOCOL &Loaded = New->Loaded;
  Loaded = {};
  Loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Loaded.ParentHandle = Parent;
  Loaded.SystemTable = SystemTable_;
  Loaded.ImageBase = Module->Base();
  Loaded.ImageSize = Module->Size();
  // These types are what the image reads in its loaded image protocol: loader memory for an
  // application, boot services memory for a driver.
  Loaded.ImageCodeType = Kind == Kind::Driver ? EfiBootServicesCode : EfiLoaderCode;
  Loaded.ImageDataType = Kind == Kind::Driver ? EfiBootServicesData : EfiLoaderData;
  New->Kind = Kind;
  New->Module = std::move(Module);
  New->DevicePath = CopyPath(Memory_, DevicePath);
  // The device the image came from, and the rest of the path on it.
  const EFI_DEVICE_PATH_PROTOCOL *FilePath = DevicePath;
  if (New->DevicePath != nullptr) {
    // LocateDevicePath moves the pointer it is given past the part that matches a device.
    // Remaining takes that move, so New->DevicePath still points at the start of its block, where
    // FreePool needs it.
    EFI_DEVICE_PATH_PROTOCOL *Remaining = New->DevicePath;
    EFI_HANDLE Device = nullptr;
    if (!EFI_ERROR(Handles_.LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Device))) {
      Loaded.DeviceHandle = Device;
      FilePath = Remaining;
    }
  }
  // A second copy, because Remaining points into the middle of the first one and Release frees
  // both. When no device matches, this is the whole path.
  Loaded.FilePath = CopyPath(Memory_, FilePath);
  EFI_HANDLE Handle = nullptr;
  // A null handle asks the database for a new one; the second protocol then goes onto that same
  // handle. The database is given the address of New->Loaded, which stays put when the unique_ptr
  // moves into Images_.
  EFI_STATUS Status = Handles_.InstallProtocolInterface(&Handle, &gEfiLoadedImageProtocolGuid,
                                                        EFI_NATIVE_INTERFACE, &New->Loaded);
  if (!EFI_ERROR(Status)) {
    Status = Handles_.InstallProtocolInterface(&Handle, &gEfiLoadedImageDevicePathProtocolGuid,
                                               EFI_NATIVE_INTERFACE, New->DevicePath);
  }
  // Recorded even if an install failed, so that Release can undo whatever was done, both path
  // copies included. ImageHandle is written on success alone.
  Images_.emplace(Handle, std::move(New));
  if (EFI_ERROR(Status)) {
    Release(Handle);
    return Status;
  }
  *ImageHandle = Handle;
  return EFI_SUCCESS;
}

// The order matters. What the image opened is closed first, then its protocols are uninstalled
// while their interfaces still exist, then the paths are freed. Erasing the entry comes last, as
// it destroys the Image and with it the module. An unknown handle is ignored.
void ImageServices::Release(EFI_HANDLE Handle) {
  auto It = Images_.find(Handle);
  if (It == Images_.end()) {
    return;
  }
  Image *Gone = It->second.get();
  Handles_.CloseAllOpenedBy(Handle);
  (void)Handles_.UninstallProtocolInterface(Handle, &gEfiLoadedImageDevicePathProtocolGuid,
                                            Gone->DevicePath);
  (void)Handles_.UninstallProtocolInterface(Handle, &gEfiLoadedImageProtocolGuid, &Gone->Loaded);
  if (Gone->DevicePath != nullptr) {
    (void)Memory_.FreePool(Gone->DevicePath);
  }
  if (Gone->Loaded.FilePath != nullptr) {
    (void)Memory_.FreePool(Gone->Loaded.FilePath);
  }
  Images_.erase(It);
}

EFI_STATUS ImageServices::StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
                                     CHAR16 **ExitData) {
  Image *Target = Find(ImageHandle);
  // Started is not cleared again, so an image runs at most once. A driver that stayed loaded
  // cannot be started a second time.
  if (Target == nullptr || Target->Started) {
    return EFI_INVALID_PARAMETER;
  }
  if (Target->Refused) {
    return EFI_SECURITY_VIOLATION;
  }
  // Every image started from another runs on the same stack: a shell that starts itself over
  // and over would overflow it and end kest, its terminal left as it was.
  if (Running_.size() >= kNestingLimit) {
    std::fprintf(stderr, "kest: an image is not started: images run inside each other %zu deep\n",
                 kNestingLimit);
    return EFI_OUT_OF_RESOURCES;
  }
  Target->Started = true;
  std::jmp_buf Jump;
  // Points into this stack frame, so it holds only while the image runs; it is cleared below
  // before the frame goes.
  Target->ExitJump = &Jump;
  Running_.push_back(ImageHandle);
  // setjmp gives 0 on the direct pass, which runs the entry point. Exit arrives here a second time
  // with 1, having stored status and data in the Image, so the block that would overwrite them is
  // skipped.
  if (setjmp(Jump) == 0) {
    EFI_STATUS Returned = Target->Module->Entry()(ImageHandle, SystemTable_);
    // The image is looked up again after its entry returns. It must still be there, as UnloadImage
    // refuses a handle in Running_.
    Target = Find(ImageHandle);
    Target->ExitStatus = Returned;
    Target->ExitDataSize = 0;
    Target->ExitData = nullptr;
  }
  // Back from the entry or from Exit: locals written since setjmp are not to be trusted.
  Image *Done = Find(ImageHandle);
  Running_.erase(std::find(Running_.begin(), Running_.end(), ImageHandle), Running_.end());
  Done->ExitJump = nullptr;
  EFI_STATUS Status = Done->ExitStatus;
  // Exit data is a pool block that changes hands here. A caller that passed ExitData now owns it
  // and frees it; otherwise it is freed on the spot.
  if (ExitData != nullptr) {
    *ExitData = Done->ExitData;
    if (ExitDataSize != nullptr) {
      *ExitDataSize = Done->ExitDataSize;
    }
  } else if (Done->ExitData != nullptr) {
    (void)Memory_.FreePool(Done->ExitData);
  }
  Done->ExitData = nullptr;
  // An application is gone once it ends; a driver stays only when it started well.
  if (Done->Kind == Kind::Application || EFI_ERROR(Status)) {
    Release(ImageHandle);
  }
  return Status;
}

// For a running image, success does not return to the caller: control comes out of setjmp in
// StartImage. An image loaded but not yet started is simply unloaded.
EFI_STATUS ImageServices::Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                               CHAR16 *ExitData) {
  Image *Target = Find(ImageHandle);
  if (Target == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Target->Started) {
    Release(ImageHandle);
    return EFI_SUCCESS;
  }
  // Only the innermost running image may exit, since a jump to an outer one would drop the frames
  // of images still listed in Running_. This also refuses a driver that has already returned,
  // whose ExitJump is null.
  if (Running_.empty() || Running_.back() != ImageHandle) {
    return EFI_INVALID_PARAMETER;
  }
  Target->ExitStatus = ExitStatus;
  Target->ExitDataSize = ExitDataSize;
  Target->ExitData = ExitData;
  std::longjmp(*Target->ExitJump, 1);
}

EFI_STATUS ImageServices::UnloadImage(EFI_HANDLE ImageHandle) {
  Image *Target = Find(ImageHandle);
  if (Target == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Unmapping code that is still running would pull it from under its own feet.
  if (std::find(Running_.begin(), Running_.end(), ImageHandle) != Running_.end()) {
    return EFI_UNSUPPORTED;
  }
  // An image that was not started has nothing to undo. One that was must have set Unload in its
  // loaded image protocol, and an error from that function keeps the image loaded.
  if (Target->Started) {
    if (Target->Loaded.Unload == nullptr) {
      return EFI_UNSUPPORTED;
    }
    EFI_STATUS Status = Target->Loaded.Unload(ImageHandle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Release(ImageHandle);
  return EFI_SUCCESS;
}

}  // namespace kest::dxe
