// What the boot maintenance page tests share: the way from the front page to the pages, the
// pages' configuration access as the browser reaches it (the form map read and submitted), and
// a platform SetVariable that refuses some names.
#pragma once

#include <cstdio>
#include <functional>

#include "Protocol/HiiConfigRouting.h"
#include "tests/setup/SetupSession.h"

namespace kest::hii::test {

// Front page: language, device manager, boot manager, boot maintenance.
inline const std::string kToBootMaint = std::string(kDown) + kDown + kDown + "\r";

inline std::string Downs(int Count) {
  std::string Keys;
  for (int Index = 0; Index < Count; Index++) Keys += kDown;
  return Keys;
}

// Debugging: KEST_TEST_SCREENS=1 prints the screen each time a step is not ready.
inline std::function<bool(const Screen &)> Traced(std::string Name,
                                                  std::function<bool(const Screen &)> Ready) {
  return [Name, Ready](const Screen &S) {
    bool Ok = Ready(S);
    if (!Ok && std::getenv("KEST_TEST_SCREENS") != nullptr) {
      std::fprintf(stderr, "== waiting for %s\n", Name.c_str());
      for (UINTN Row = 0; Row < S.Rows(); Row++) {
        std::u16string Text = S.RowText(Row);
        std::string Line;
        for (char16_t C : Text) Line += C < 128 ? char(C) : '?';
        std::fprintf(stderr, "%s\n", Line.c_str());
      }
    }
    return Ok;
  };
}

// The platform's SetVariable with writes of the variables whose names start with a prefix
// failing, as a full or broken store would refuse them.
inline EFI_SET_VARIABLE gPlatformSetVariable = nullptr;
inline std::u16string gFailingPrefix;
[[nodiscard]] inline EFI_STATUS EFIAPI FailingSetVariable(CONST CHAR16 *Name, CONST EFI_GUID *Guid,
                                                          UINT32 Attributes, UINTN Size,
                                                          CONST VOID *Data) {
  std::u16string_view Text(Name);
  if (!gFailingPrefix.empty() && Size != 0 &&
      Text.substr(0, gFailingPrefix.size()) == gFailingPrefix) {
    return EFI_DEVICE_ERROR;
  }
  return gPlatformSetVariable(Name, Guid, Attributes, Size, Data);
}

class BootMaintSession : public SetupTest {
 protected:
  explicit BootMaintSession(std::vector<console::ModeSize> Modes = {{80, 25}})
      : SetupTest(std::move(Modes)) {
    Smbios();
  }

  [[nodiscard]] EFI_STATUS Walk(std::vector<Step> Steps) {
    for (Step &Each : Steps) Each.Ready = Traced(Each.Name, Each.Ready);
    return Run(std::move(Steps));
  }

  // The pages' configuration access, as the browser reaches it.
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access() {
    EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
    EXPECT_EQ(
        Host().BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&gEfiHiiDatabaseProtocolGuid),
                                              nullptr, (VOID **)&Database),
        EFI_SUCCESS);
    EFI_HII_HANDLE Handles[64] = {};
    UINTN Size = sizeof(Handles);
    EXPECT_EQ(
        Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, Handles),
        EFI_SUCCESS);
    for (UINTN Index = 0; Index < Size / sizeof(EFI_HII_HANDLE); Index++) {
      std::vector<UINT8> List(256 * 1024);
      UINTN ListSize = List.size();
      EFI_HANDLE Driver = nullptr;
      if (!EFI_ERROR(Database->ExportPackageLists(Database, Handles[Index], &ListSize,
                                                  (EFI_HII_PACKAGE_LIST_HEADER *)List.data())) &&
          std::memcmp(List.data(), &kBootMaintGuid, sizeof(EFI_GUID)) == 0 &&
          !EFI_ERROR(Database->GetPackageListHandle(Database, Handles[Index], &Driver))) {
        VOID *Interface = nullptr;
        EXPECT_EQ(
            Host().Handles.HandleProtocol(Driver, &gEfiHiiConfigAccessProtocolGuid, &Interface),
            EFI_SUCCESS);
        return static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Interface);
      }
    }
    ADD_FAILURE() << "no boot maintenance pages";
    return nullptr;
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing() {
    EFI_HII_CONFIG_ROUTING_PROTOCOL *Router = nullptr;
    EXPECT_EQ(
        Host().BootServices()->LocateProtocol(
            const_cast<EFI_GUID *>(&gEfiHiiConfigRoutingProtocolGuid), nullptr, (VOID **)&Router),
        EFI_SUCCESS);
    return Router;
  }
  // The pages' form map as ExtractConfig gives it, with its configuration header.
  std::vector<UINT8> FormMap(std::u16string *Header) {
    EFI_HII_CONFIG_ACCESS_PROTOCOL *Pages = Access();
    EFI_STRING Progress = nullptr, Results = nullptr;
    EXPECT_EQ(Pages->ExtractConfig(Pages, nullptr, &Progress, &Results), EFI_SUCCESS);
    std::u16string Text(Results);
    *Header = Text.substr(0, Text.find(u"&OFFSET="));
    std::vector<UINT8> Map(kMapSize);
    UINTN Size = Map.size();
    EXPECT_EQ(Routing()->ConfigToBlock(Routing(), Results, Map.data(), &Size, &Progress),
              EFI_SUCCESS);
    (void)Host().BootServices()->FreePool(Results);
    return Map;
  }
  // RouteConfig of the map, as the browser submits it.
  [[nodiscard]] EFI_STATUS Submit(const std::u16string &Header, std::vector<UINT8> Map) {
    std::u16string Request = Header + u"&OFFSET=0&WIDTH=0000000000000df8";
    EFI_STRING Config = nullptr, Progress = nullptr;
    EXPECT_EQ(Routing()->BlockToConfig(Routing(), Request.c_str(), Map.data(), Map.size(), &Config,
                                       &Progress),
              EFI_SUCCESS);
    EFI_HII_CONFIG_ACCESS_PROTOCOL *Pages = Access();
    EFI_STATUS Status = Pages->RouteConfig(Pages, Config, &Progress);
    (void)Host().BootServices()->FreePool(Config);
    return Status;
  }
  static void PutText(std::vector<UINT8> &Map, size_t Offset, const std::u16string &Text) {
    for (size_t Index = 0; Index <= Text.size(); Index++) {
      char16_t Char = Index < Text.size() ? Text[Index] : 0;
      Map[Offset + 2 * Index] = UINT8(Char);
      Map[Offset + 2 * Index + 1] = UINT8(Char >> 8);
    }
  }

  static constexpr EFI_GUID kBootMaintGuid = {
      0x642237C7, 0x35D4, 0x472D, {0x83, 0x65, 0x12, 0xE0, 0xCC, 0xF2, 0x7A, 0x22}};
  static constexpr size_t kMapSize = 3576;
  static constexpr size_t kBootNextOffset = 4;
  static constexpr size_t kBootDeleteOffset = 1628;
  static constexpr size_t kDriverOrderOffset = 1228;
  static constexpr size_t kBootDescriptionOffset = 2662;
  static constexpr size_t kDriverDescriptionOffset = 3116;
};

}  // namespace kest::hii::test
