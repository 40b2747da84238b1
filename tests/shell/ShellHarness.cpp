// A shell on the host platform for tests: the shell protocol published over boot services and
// variables, with the text services and a host directory as FS0:, and the shell core's state
// set up as the shell's start-up sets it.
#include "tests/shell/ShellHarness.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include <new>
#include "Guid/ShellVariable.h"

#include "host/hii/HiiServices.h"
#include "host/text/TextServices.h"
#include "shell/core/Environment.h"
#include "shell/core/FileObjects.h"
#include "shell/core/ShellInfo.h"
#include "shell/core/ShellProtocol.h"
#include "shell/core/ShellServices.h"
#include "shell/lib/HandleParsingLib.h"
#include "shell/lib/MapList.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace kest::shell::test {

namespace {

// Image code keeps the collation and text protocols it found for the program's lifetime.
text::TextServices gServices;
// The same holds for the HII protocols, so every harness builds its HII services afresh in one
// place.
alignas(hii::HiiServices) unsigned char gHiiStorage[sizeof(hii::HiiServices)];

// Gives the image handle something to carry: installing an interface on a null handle is what
// makes the boot services create one.
constexpr EFI_GUID kImageProtocol = {0x5E11C0DE, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

// mkdtemp replaces the X's in Pattern's own buffer, so Pattern holds the new directory's name when
// it is returned.
std::filesystem::path NewDirectory() {
  std::string Pattern = (std::filesystem::temp_directory_path() / "kest-shell-XXXXXX").string();
  if (mkdtemp(Pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
  }
  return Pattern;
}

}  // namespace

// One harness at a time: the shell's state, the protocol table and the HII storage are globals
// that a second live harness would overwrite. Image_ must exist before the image set-up and the
// shell protocol's installation, which both use it.
ShellHarness::ShellHarness(size_t Volumes) : Storage_(Host_) {
  EXPECT_EQ(Host_.Handles.InstallProtocolInterface(&Image_, &kImageProtocol, EFI_NATIVE_INTERFACE,
                                                   nullptr),
            EFI_SUCCESS);
  EFI_HANDLE Services = nullptr;
  EXPECT_EQ(gServices.Install(Host_, &Services), EFI_SUCCESS);
  Hii_ = new (gHiiStorage) hii::HiiServices(Host_);
  EXPECT_EQ(hii::InstallHii(Host_, *Hii_, nullptr), EFI_SUCCESS);
  UefiImageInitialize(Image_, Host_.SystemTable());
  DevicePathUtilitiesInitialize();

  // One directory for each volume, in order, so Directory(1) is the second one added. With Volumes
  // 0, Directory() throws.
  for (size_t Index = 0; Index < Volumes; Index++) {
    Directories_.push_back(NewDirectory());
    std::string Error;
    EXPECT_NE(Storage_.AddVolume(Directories_.back(), &Error), nullptr) << Error;
  }

  // Clears what an earlier harness left. Zeroed list heads are not empty lists, so each is
  // initialised before use.
  ShellInfoObject = {};
  InitListHead(&ShellInfoObject.BufferToFreeList);
  InitListHead(&ShellInfoObject.HistoryList);
  InitListHead(&ShellInfoObject.OldShellList);
  InitListHead(&ShellInfoObject.SplitList);
  ShellInfoObject.RootShell = TRUE;
  ShellInfoObject.InsertMode = TRUE;
  Parameters_ = {nullptr, 0, &FileInterfaceNulFile, &FileInterfaceStdOut, &FileInterfaceStdErr};
  ShellInfoObject.NewShellParametersProtocol = &Parameters_;
  ShellInfoObject.NewEfiShellProtocol = &ShellProtocolTable;
  Shell_ = &ShellProtocolTable;
  // Type 0 with no notify function: the event can only be signalled and checked.
  EXPECT_EQ(
      gBS->CreateEvent(0, TPL_APPLICATION, nullptr, nullptr, &ShellProtocolTable.ExecutionBreak),
      EFI_SUCCESS);
  EFI_GUID ShellGuid = gEfiShellProtocolGuid;
  EXPECT_EQ(
      gBS->InstallProtocolInterface(&Image_, &ShellGuid, EFI_NATIVE_INTERFACE, &ShellProtocolTable),
      EFI_SUCCESS);

  // The command library reads and sets variables through the shell protocol, bound as the
  // shell binds it before its first map.
  gEfiShellProtocol = &ShellProtocolTable;
  ShellCommandLibConstructor();
  InitListHead(&gShellEnvVarList);
  EXPECT_EQ(EnvVarListLoad(&gShellEnvVarList), EFI_SUCCESS);
  // Without a volume there is no FS0: to make current.
  if (Volumes != 0) {
    EXPECT_EQ(Remap(), EFI_SUCCESS);
  }
}

ShellHarness::~ShellHarness() {
  // Must precede the reset of ShellInfoObject, which holds the list's head; clearing it first
  // would lose the buffers.
  EndCommandLine();
  EnvVarListFree(&gShellEnvVarList);
  ShellCommandLibDestructor();
  HandleParsingLibDestructor();
  ShellInfoObject = {};
  // Placement new needs an explicit destructor call. Host_ is still alive here, as members go
  // after this body.
  Hii_->~HiiServices();
  for (auto &Directory : Directories_) {
    std::error_code Ignored;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(Directory, Ignored);
  }
}

EFI_STATUS ShellHarness::Remap() {
  EFI_STATUS Status = ShellCommandInitMapsAndPath();
  // Sets a directory only when no map is current, so a rebuild does not move a shell that still
  // has one.
  if (!EFI_ERROR(Status) && gShellCurMap == nullptr && ShellCommandMapByName(u"FS0:") != nullptr) {
    Status = Shell_->SetCurDir(nullptr, u"FS0:\\");
  }
  return Status;
}

void ShellHarness::EndCommandLine() {
  ShellCommandFreeBufferList(&ShellInfoObject.BufferToFreeList);
}

bool ShellHarness::ReadVariable(const std::u16string &Name, const EFI_GUID &Guid,
                                std::u16string *Value, UINT32 *Attributes) {
  EFI_GUID Vendor = Guid;
  UINTN Size = 0;
  std::u16string Key = Name;
  // Asks for the size first; any other answer, such as not found, returns false and leaves Value
  // alone.
  if (gRT->GetVariable(Key.data(), &Vendor, Attributes, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return false;
  }
  // The spare unit holds an odd last byte: 5 bytes get 3 units. The assign below then keeps 2 and
  // drops that byte, but keeps a stored NUL.
  std::vector<CHAR16> Data(Size / 2 + 1);
  EXPECT_EQ(gRT->GetVariable(Key.data(), &Vendor, Attributes, &Size, Data.data()), EFI_SUCCESS);
  Value->assign(Data.data(), Size / 2);
  return true;
}

EFI_STATUS ShellHarness::WriteVariable(const std::u16string &Name, const EFI_GUID &Guid,
                                       UINT32 Attributes, const std::u16string &Value,
                                       bool WithNul) {
  EFI_GUID Vendor = Guid;
  std::u16string Key = Name;
  std::u16string Data = Value;
  // The size is in bytes: "ab" is 4, or 6 with its NUL, which the string's buffer already has. An
  // empty Value without NUL gives size 0, which deletes the variable.
  return gRT->SetVariable(Key.data(), &Vendor, Attributes, (Data.size() + (WithNul ? 1 : 0)) * 2,
                          Data.data());
}

void WriteHostFile(const std::filesystem::path &Path, const std::string &Text) {
  std::filesystem::create_directories(Path.parent_path());
  std::ofstream(Path, std::ios::binary) << Text;
}

// A file that cannot be opened reads as an empty string, just like an empty one.
std::string ReadHostFile(const std::filesystem::path &Path) {
  std::ifstream Stream(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(Stream), {});
}

}  // namespace kest::shell::test
