// What the setup application's session tests share: a machine with the form browser, the
// display engine, a configuration database and SMBIOS tables, the application started on it
// with scripted keys, and the pages, paths and variables the tests set up and read back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Guid/GlobalVariable.h"
#include "Protocol/DevicePath.h"
#include "Protocol/HiiConfigAccess.h"
#include "Protocol/HiiDatabase.h"
#include "Protocol/Pcd.h"
#include "host/devices/SmbiosBuilder.h"
#include "host/devices/SmbiosTables.h"
#include "host/storage/PlatformStorage.h"
#include "host/vm/Machine.h"
#include "support/uefi/IfrBuilder.h"
#include "tests/host/hii/BrowserSession.h"
#include "tests/host/hii/PackageBytes.h"

namespace kest::hii::test {

using Screen = BrowserSession::Screen;
using Step = BrowserSession::Step;
using devices::SmbiosStructure;

inline constexpr char kDown[] = "\x1b[B";
inline constexpr char kUp[] = "\x1b[A";
inline constexpr char kEscape[] = "\x1b";
// The front page has no way out by Esc: Continue is the entry above Reset, the last one.
inline const std::string kContinue = std::string(kUp) + kUp + "\r";

inline constexpr UINT32 kVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The configuration database as the application sees it.
inline std::map<UINTN, UINT32> gTokens;
inline UINT32 EFIAPI Get32(UINTN Token) { return gTokens.count(Token) ? gTokens[Token] : 0; }
inline UINT16 EFIAPI Get16(UINTN Token) { return UINT16(Get32(Token)); }
inline BOOLEAN EFIAPI GetBool(UINTN Token) { return gTokens.count(Token) && gTokens[Token] != 0; }
[[nodiscard]] inline EFI_STATUS EFIAPI Set32(UINTN Token, UINT32 Value) {
  gTokens[Token] = Value;
  return EFI_SUCCESS;
}

inline auto Showing(std::u16string Text) {
  return [Text](const Screen &S) { return Shows(S, Text); };
}
inline auto AllOf(std::vector<std::u16string> Texts) {
  return [Texts](const Screen &S) {
    for (const auto &Text : Texts) {
      if (!Shows(S, Text)) return false;
    }
    return true;
  };
}

// The SMBIOS records of a test, behind a 3.0 entry point.
inline std::vector<UINT8> Dump(const std::vector<SmbiosStructure> &Structures) {
  std::vector<UINT8> Table = devices::SmbiosTableBytes(Structures);
  std::vector<UINT8> Bytes = devices::SmbiosEntryPoint3(3, 2, 0x18, (UINT32)Table.size());
  Bytes.insert(Bytes.end(), Table.begin(), Table.end());
  return Bytes;
}

struct DriverPage {
  EFI_HANDLE Handle = nullptr;
  EFI_HII_HANDLE Hii = nullptr;
};

// One machine: the session with its engine, the configuration database, the SMBIOS tables.
struct Machine {
  explicit Machine(std::vector<console::ModeSize> Modes) : Session(std::move(Modes)) {
    // KEST_TEST_LOG=1 shows the images' debug log as it is written.
    if (std::getenv("KEST_TEST_LOG") != nullptr) vm::TheMachine().Debug.StreamTo(stderr);
    // Setup resolution 800 x 600, boot time-out 5 seconds.
    gTokens = {{29, 800}, {30, 600}, {36, 5}};
    EXPECT_EQ(Session.Open(), EFI_SUCCESS);
    Pcd.Get32 = Get32;
    Pcd.Set32 = Set32;
    Pcd.GetBool = GetBool;
    Pcd.Get16 = Get16;
    EXPECT_EQ(Session.Host().Handles.InstallMultipleProtocolInterfaces(
                  &PcdHandle, {{&gPcdServiceProtocolGuid, &Pcd}}),
              EFI_SUCCESS);
    Session.Host().Runtime.OnReset(
        [this](EFI_RESET_TYPE Type, EFI_STATUS, UINTN, const VOID *) { Resets.push_back(Type); });
  }

  BrowserSession Session;
  PCD_SERVICE_PROTOCOL Pcd{};
  EFI_HANDLE PcdHandle = nullptr;
  devices::SmbiosTables Smbios{Session.Host()};
  std::vector<EFI_RESET_TYPE> Resets;
  std::vector<std::vector<UINT8>> Paths;
};

class SetupTest : public testing::Test {
 protected:
  // The console's text modes: 80 x 25 alone unless a test needs more.
  explicit SetupTest(std::vector<console::ModeSize> Modes = {{80, 25}})
      : Modes_(Modes), Machine_(std::make_unique<Machine>(std::move(Modes))) {}

  // A new machine, for the next row of a table.
  void Restart() {
    Machine_.reset();
    Machine_ = std::make_unique<Machine>(Modes_);
  }
  BrowserSession &Session() { return Machine_->Session; }
  dxe::Platform &Host() { return Session().Host(); }
  const std::vector<EFI_RESET_TYPE> &Resets() { return Machine_->Resets; }

  void Smbios(std::optional<std::vector<SmbiosStructure>> Structures = std::nullopt) {
    std::string Error;
    if (Structures) {
      ASSERT_TRUE(Machine_->Smbios.Take(Dump(*Structures), &Error)) << Error;
    } else {
      Machine_->Smbios.TakeDefault();
    }
    ASSERT_EQ(Machine_->Smbios.Install(), EFI_SUCCESS);
  }

  bool SawOnFirstScreen(std::u16string_view Text) {
    for (const std::u16string &Row : Session().Seen.at(0)) {
      if (Row.find(Text) != std::u16string::npos) return true;
    }
    return false;
  }

  EFI_STATUS Run(std::vector<Step> Steps) {
    return Session().Launch(KEST_SETUP_BROWSER_APP, std::move(Steps));
  }

  std::optional<std::string> Variable(const char16_t *Name) {
    char Data[256];
    UINTN Size = sizeof(Data);
    UINT32 Attributes = 0;
    if (EFI_ERROR(Host().RuntimeServices()->GetVariable(
            const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
            &Attributes, &Size, Data))) {
      return std::nullopt;
    }
    EXPECT_EQ(Attributes, kVariableAttributes);
    return std::string(Data, Size);
  }

  // A driver's page of the platform-setup class with one form set per title, published for a
  // handle whose device path is Path; Access, when given, is its configuration access.
  DriverPage AddDriverPage(const EFI_GUID &ListGuid, const std::vector<UINT8> &Path,
                           const std::vector<std::u16string> &Titles,
                           EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr) {
    DriverPage Page;
    Machine_->Paths.push_back(Path);
    EXPECT_EQ(Host().Handles.InstallMultipleProtocolInterfaces(
                  &Page.Handle, {{&gEfiDevicePathProtocolGuid, Machine_->Paths.back().data()}}),
              EFI_SUCCESS);
    if (Access != nullptr) {
      EXPECT_EQ(Host().Handles.InstallMultipleProtocolInterfaces(
                    &Page.Handle, {{&gEfiHiiConfigAccessProtocolGuid, Access}}),
                EFI_SUCCESS);
    }
    Bytes Forms;
    std::vector<std::u16string> Texts;
    for (size_t Index = 0; Index < Titles.size(); Index++) {
      EFI_GUID FormSet = ListGuid;
      FormSet.Data4[7] = UINT8(Index);
      UINT16 Title = UINT16(2 * Index + 1), Help = UINT16(2 * Index + 2);
      auto Opcodes = ifr::FormSet(
          FormSet, Title, Help, ifr::Classes(kPlatformSetup),
          ifr::Form(1, Title, ifr::Subtitle(Help),
                    ifr::Action({kPageAction, 0, 0, Help, Help, EFI_IFR_FLAG_CALLBACK}, 0)));
      Forms.insert(Forms.end(), Opcodes.Data, Opcodes.Data + Opcodes.Size);
      Texts.push_back(Titles[Index]);
      Texts.push_back(Titles[Index] + u" help");
    }
    Bytes List = ListBytes(
        ListGuid, {FormPackageBytes(Forms), StringPackageBytes("en-US", {Strings(Texts)})});
    EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
    EXPECT_EQ(
        Host().BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&gEfiHiiDatabaseProtocolGuid),
                                              nullptr, (VOID **)&Database),
        EFI_SUCCESS);
    EXPECT_EQ(Database->NewPackageList(Database, AsList(List), Page.Handle, &Page.Hii),
              EFI_SUCCESS);
    return Page;
  }

  // A global variable written as the platform would have it (attributes 7), or deleted when
  // Data is empty.
  void SetGlobal(const char16_t *Name, const std::vector<UINT8> &Data) {
    EXPECT_EQ(Host().RuntimeServices()->SetVariable(const_cast<CHAR16 *>(Name),
                                                    const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
                                                    Data.empty() ? 0 : kVariableAttributes,
                                                    Data.size(), const_cast<UINT8 *>(Data.data())),
              EFI_SUCCESS);
  }
  std::optional<std::vector<UINT8>> Global(const char16_t *Name,
                                           const EFI_GUID &Guid = gEfiGlobalVariableGuid) {
    std::vector<UINT8> Data(4096);
    UINTN Size = Data.size();
    UINT32 Attributes = 0;
    if (EFI_ERROR(Host().RuntimeServices()->GetVariable(const_cast<CHAR16 *>(Name),
                                                        const_cast<EFI_GUID *>(&Guid), &Attributes,
                                                        &Size, Data.data()))) {
      return std::nullopt;
    }
    Data.resize(Size);
    return Data;
  }
  static std::vector<UINT8> Order(std::vector<UINT16> Numbers) {
    std::vector<UINT8> Data;
    for (UINT16 Number : Numbers) Data.insert(Data.end(), {UINT8(Number), UINT8(Number >> 8)});
    return Data;
  }
  // Boot#### or Driver#### in the EFI_LOAD_OPTION layout.
  void SetOption(const std::u16string &Name, UINT32 Attributes, const std::u16string &Description,
                 const std::vector<UINT8> &Path, const std::vector<UINT8> &OptionalData = {}) {
    std::vector<UINT8> Data;
    Put32(Data, Attributes);
    Put16(Data, UINT16(Path.size()));
    PutText(Data, Description);
    Data.insert(Data.end(), Path.begin(), Path.end());
    Data.insert(Data.end(), OptionalData.begin(), OptionalData.end());
    SetGlobal(Name.c_str(), Data);
  }

  static constexpr EFI_GUID kPlatformSetup = {
      0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};
  static constexpr EFI_QUESTION_ID kPageAction = 0x10;

  std::vector<console::ModeSize> Modes_;
  std::unique_ptr<Machine> Machine_;
};

// A device path of nodes given as bytes, closed by the end node.
inline std::vector<UINT8> PathOf(std::vector<std::vector<UINT8>> Nodes) {
  std::vector<UINT8> Path;
  for (const auto &Node : Nodes) Path.insert(Path.end(), Node.begin(), Node.end());
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}
inline std::vector<UINT8> PciNode(UINT8 Device) { return {1, 1, 6, 0, 0, Device}; }
inline std::vector<UINT8> MacNode(std::vector<UINT8> Address) {
  std::vector<UINT8> Node = {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, 37, 0};
  Address.resize(32);
  Node.insert(Node.end(), Address.begin(), Address.end());
  Node.push_back(1);
  return Node;
}
inline std::vector<UINT8> Ipv4Node() {
  std::vector<UINT8> Node(27);
  Node[0] = MESSAGING_DEVICE_PATH;
  Node[1] = MSG_IPv4_DP;
  Node[2] = 27;
  return Node;
}
inline std::vector<UINT8> VlanNode(UINT16 Id) {
  return {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, 6, 0, UINT8(Id), UINT8(Id >> 8)};
}

inline std::vector<UINT8> FileNode(const std::u16string &Name) {
  std::vector<UINT8> Node = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 0, 0};
  PutText(Node, Name);
  Node[2] = UINT8(Node.size());
  return Node;
}

// A host volume holding the uefi build's boot test image as \\app.efi, which runs as its native
// build when booted.
struct BootVolume {
  explicit BootVolume(dxe::Platform &Host) : Host_(Host), Storage_(Host) {
    std::filesystem::create_directories(Directory);
    std::filesystem::copy_file(KEST_UEFI_IMAGES "/KestBootTestImage.efi", Directory / "app.efi");
    std::string Error;
    Handle = Storage_.AddVolume(Directory, &Error);
    EXPECT_NE(Handle, nullptr) << Error;
    Host.Images.RegisterImage(u"app.efi", KEST_BOOT_TEST_IMAGE,
                              dxe::ImageServices::Kind::Application);
  }
  ~BootVolume() {
    std::error_code Ignored;
    std::filesystem::remove_all(Directory, Ignored);
  }

  // The volume's path with a file node.
  std::vector<UINT8> File(const std::u16string &Name) {
    VOID *Interface = nullptr;
    EXPECT_EQ(Host_.Handles.HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &Interface),
              EFI_SUCCESS);
    const auto *Bytes = static_cast<const UINT8 *>(Interface);
    std::vector<UINT8> Nodes;
    for (size_t At = 0; Bytes[At] != END_DEVICE_PATH_TYPE;) {
      size_t Length = Bytes[At + 2] | (Bytes[At + 3] << 8);
      Nodes.insert(Nodes.end(), Bytes + At, Bytes + At + Length);
      At += Length;
    }
    return PathOf({Nodes, FileNode(Name)});
  }

  dxe::Platform &Host_;
  std::filesystem::path Directory =
      std::filesystem::temp_directory_path() / ("kest-setup-volume-" + std::to_string(getpid()));
  storage::PlatformStorage Storage_;
  EFI_HANDLE Handle = nullptr;
};

}  // namespace kest::hii::test
