// devices, devtree, drivers and dh over the test image's topology, compared byte for byte.
#include <gtest/gtest.h>

#include "Protocol/DevicePath.h"
#include "Protocol/DriverBinding.h"
#include "shell/lib/HandleParsingLib.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/shell/UefiShellDriver1CommandsLib/Driver1Fixture.h"

namespace kest::shell::test {
namespace {

// Handle numbers are not fixed in the expected texts, because they come from the running handle
// database. The helpers here put the current numbers into those texts, so the rest can still be
// compared exactly.
class ListingsTest : public ConnectedTest {
 protected:
  // The text with every number of a handle in Handles put in the place of "{i}".
  std::u16string Expect(std::u16string Text) const {
    // The handles are read at each call, so Expect must run while the topology it describes is
    // connected.
    const std::pair<std::u16string, EFI_HANDLE> Names[] = {{u"{R}", Root()},
                                                           {u"{B}", BusDriver},
                                                           {u"{D}", DeviceDriver()},
                                                           {u"{0}", Kids[0]},
                                                           {u"{1}", Kids[1]}};
    for (const auto &[Name, Handle] : Names) {
      // The search starts again from the front after each replacement, so a placeholder used
      // several times is filled everywhere. This ends only because the number put in does not
      // itself contain the placeholder. With a root numbered A5, "Ctrl[{R}]" becomes "Ctrl[A5]".
      for (size_t At = Text.find(Name); At != std::u16string::npos; At = Text.find(Name)) {
        Text.replace(At, Name.size(), Number(Handle));
      }
    }
    return Text;
  }
  // Without leading zeroes, as devices prints its numbers ("%4x").
  static std::u16string Bare(EFI_HANDLE Handle) {
    std::u16string Text = Number(Handle);
    // One zero at most is dropped: "0A" becomes "A" and "A5" stays as it is.
    return Text[0] == u'0' ? Text.substr(1) : Text;
  }
};

// The three counts are parents, drivers and children. The root therefore reads 0 1 2, and each
// child 1 1 0. Three spaces and a one-digit number fill the four columns of "%4x", so handles
// numbered from 10 up would need one space less here.
TEST_F(ListingsTest, DevicesShowsTheRootAndItsChildrenWithTheirRelations) {
  EXPECT_EQ(Run(u"devices"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(),
            u"     T   D\r\n     Y C I\r\n     P F A\r\nCTRL E G G #P #D #C  Device Name\r\n"
            u"==== = = = == == === =========================================================\r\n"
            u"   " +
                Bare(Root()) +
                u" R X X  0  1   2 Kest Test Bus\r\n"
                u"   " +
                Bare(Kids[0]) +
                u" D - -  1  1   0 Kest Test Device 0\r\n"
                u"   " +
                Bare(Kids[1]) + u" D - -  1  1   0 Kest Test Device 1\r\n");
  // The -sfo form carries the same facts in quoted fields: X and - become Y and N, and the numbers
  // lose their padding.
  EXPECT_EQ(Run(u"devices -sfo"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(),
            u"ShellCommand,\"devices\"\r\n"
            u"DevicesInfo,\"" +
                Bare(Root()) +
                u"\",\"R\",\"Y\",\"Y\",\"0\",\"1\",\"2\",\"Kest Test Bus\"\r\n"
                u"DevicesInfo,\"" +
                Bare(Kids[0]) +
                u"\",\"D\",\"N\",\"N\",\"1\",\"1\",\"0\",\"Kest Test Device 0\"\r\n"
                u"DevicesInfo,\"" +
                Bare(Kids[1]) +
                u"\",\"D\",\"N\",\"N\",\"1\",\"1\",\"0\",\"Kest Test Device 1\"\r\n");
}

// Each level adds two spaces to the single one in front of a root, so a child line starts with
// three. With -d the device path takes the place of the name, and the tree keeps its shape.
TEST_F(ListingsTest, DevtreeIndentsChildrenAndNamesByPathWithD) {
  EXPECT_EQ(Run(u"devtree " + Number(Root())), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), Expect(u" Ctrl[{R}] Kest Test Bus\r\n   Ctrl[{0}] Kest Test Device 0\r\n"
                                 u"   Ctrl[{1}] Kest Test Device 1\r\n"));
  EXPECT_EQ(Run(u"devtree -d " + Number(Root())), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(),
            Expect(u" Ctrl[{R}] VenHw(5D0C6A2E-1B43-4C7E-9A51-6E1F2A9047B3)\r\n"
                   u"   Ctrl[{0}] VenHw(5D0C6A2E-1B43-4C7E-9A51-6E1F2A9047B3)/Ctrl(0x0)\r\n"
                   u"   Ctrl[{1}] VenHw(5D0C6A2E-1B43-4C7E-9A51-6E1F2A9047B3)/Ctrl(0x1)\r\n"));
  // A driver or image prints nothing.
  EXPECT_EQ(Run(u"devtree " + Number(BusDriver)), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"");
  // The remaining runs end in SHELL_INVALID_PARAMETER, unlike the driver handle above, which is a
  // valid handle and so succeeds with empty output.
  EXPECT_EQ(Run(u"devtree zz"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"devtree: Handle - 'zz' not found\r\n");
  EXPECT_EQ(Run(u"devtree 1 2"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"devtree: Too many arguments\r\n");
  EXPECT_EQ(Run(u"devtree -l"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"devtree: Missing argument for flag - '-l'\r\n");
}

TEST_F(ListingsTest, DevtreeWalksPastTheNumberOfAVanishedHandle) {
  // A handle numbered and then gone leaves a gap; a root made after it must still show.
  EFI_HANDLE Gone = nullptr;
  // The path is static because the handle database keeps the pointer it is given and does not copy
  // the bytes. They must stay in place until the uninstall at the end of the test.
  static constexpr UINT8 kPath[] = {1, 4,  20, 0,  1,  2,  3,  4,  5,    6,    7, 8,
                                    9, 10, 11, 12, 13, 14, 15, 16, 0x7F, 0xFF, 4, 0};
  UINT8 Marker = 0;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Gone, &kTestDeviceIoGuid, EFI_NATIVE_INTERFACE, &Marker),
            EFI_SUCCESS);
  // The number must be taken before the uninstall. Removing the only protocol of a handle destroys
  // the handle, and a number can then no longer be asked for it.
  UINTN GoneNumber = HandleToIndex(Gone);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Gone, &kTestDeviceIoGuid, &Marker), EFI_SUCCESS);
  EFI_HANDLE Late = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Late, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                          (VOID *)kPath),
            EFI_SUCCESS);
  // The gap must lie below Late. If Late had a lower number, a walk that stops at the first
  // missing handle would still find it, and the test would show nothing.
  ASSERT_GT(HandleToIndex(Late), GoneNumber);
  EXPECT_EQ(Run(u"devtree"), SHELL_SUCCESS);
  std::u16string Text = TakeOutput();
  // The whole listing is searched and not compared, since it may hold other roots besides the two
  // looked for.
  EXPECT_NE(Text.find(Expect(u" Ctrl[{R}] Kest Test Bus\r\n   Ctrl[{0}] Kest Test Device 0\r\n")),
            std::u16string::npos)
      << Narrow(Text);
  EXPECT_NE(
      Text.find(u" Ctrl[" + Number(Late) + u"] VenHw(04030201-0605-0807-090A-0B0C0D0E0F10)\r\n"),
      std::u16string::npos)
      << Narrow(Text);
  // One space before Ctrl marks a root and three mark a child. This text would appear only if a
  // new root came straight after the first child, which would mean that the second child had been
  // lost.
  EXPECT_EQ(Text.find(u"Ctrl[" + Number(Kids[0]) + u"] Kest Test Device 0\r\n Ctrl"),
            std::u16string::npos);
  // The device path is Late's only protocol, so this also removes Late from the handle database.
  EXPECT_EQ(gBS->UninstallProtocolInterface(Late, &gEfiDevicePathProtocolGuid, (VOID *)kPath),
            EFI_SUCCESS);
}

// Nodes 0, 1 and 2 stand for R, A and B. A walk that follows children without remembering where it
// has been would go from A to B and back without end.
TEST_F(ListingsTest, DevtreeShowsACycleOfChildControllersOnce) {
  // A driver that made R's child A, A's child B and B's child A again.
  static constexpr EFI_GUID kCycleIo = {
      0x3A9E51C4, 0x7D20, 0x4B6F, {0x8C, 0x13, 0x5E, 0x92, 0x0A, 0x47, 0xD6, 0x21}};
  // The members lie back to back, 4 + 16 + 4 bytes without padding, so the address of a PATH can
  // be installed directly as a device path.
  struct PATH {
    UINT8 Header[4];
    EFI_GUID Guid;
    UINT8 End[4];
  };
  PATH Paths[3] = {};
  EFI_HANDLE Nodes[3] = {};
  UINT8 Marker = 0;
  for (size_t Index = 0; Index < 3; Index++) {
    Paths[Index] = {{1, 4, 20, 0}, kCycleIo, {0x7F, 0xFF, 4, 0}};
    // Every node needs a path of its own, because InstallMultipleProtocolInterfaces refuses a
    // device path that is already in the database. The first field becomes 3A9E51C4, 3A9E51C5 and
    // 3A9E51C6, which also lets the expected lines tell the nodes apart.
    Paths[Index].Guid.Data1 += (UINT32)Index;
    ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&Nodes[Index], &gEfiDevicePathProtocolGuid,
                                                     &Paths[Index], &kCycleIo, &Marker, nullptr),
              EFI_SUCCESS);
  }
  // All members of the binding are null. It is installed only so that Driver counts as a driver
  // handle and can be named as the agent of the opens below.
  EFI_DRIVER_BINDING_PROTOCOL Binding = {};
  EFI_HANDLE Driver = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Driver, &gEfiDriverBindingProtocolGuid,
                                          EFI_NATIVE_INTERFACE, &Binding),
            EFI_SUCCESS);
  // The pairs are indexes into Nodes, parent first. The last one, from 2 back to 1, closes the
  // cycle; node 0 is nobody's child, so it stays a root.
  const std::pair<int, int> Made[] = {{0, 1}, {1, 2}, {2, 1}};
  for (const auto &[Parent, Child] : Made) {
    VOID *Io = nullptr;
    // An open BY_CHILD_CONTROLLER is how UEFI records that a driver made a child from a parent.
    // These records alone make the tree; the nodes' device paths do not nest.
    ASSERT_EQ(gBS->OpenProtocol(Nodes[Parent], &kCycleIo, &Io, Driver, Nodes[Child],
                                EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
              EFI_SUCCESS);
  }
  // Indent counts the spaces in front of the one each line always has, so Line(1, 2) starts with
  // three. The digit is counted up from '4' to match the Data1 given to each node: node 1 prints
  // 3A9E51C5.
  auto Line = [&](int Node, int Indent) {
    return std::u16string(Indent, u' ') + u" Ctrl[" + Number(Nodes[Node]) + u"] VenHw(3A9E51C" +
           std::u16string(1, u'4' + Node) + u"-7D20-4B6F-8C13-5E920A47D621)\r\n";
  };
  // From node 0 the walk prints 0, 1 and 2, and stops when 2 leads back to 1.
  EXPECT_EQ(Run(u"devtree " + Number(Nodes[0])), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), Line(0, 0) + Line(1, 2) + Line(2, 4));
  // Started inside the cycle, it prints 2 and then 1, and stops because 1 leads back to the
  // starting node. The starting node must therefore count as already shown.
  EXPECT_EQ(Run(u"devtree " + Number(Nodes[2])), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), Line(2, 0) + Line(1, 2));
  // Without a handle the listing begins at the roots, so the cycle has to be reached through node
  // 0 and again appear in the same three lines.
  EXPECT_EQ(Run(u"devtree"), SHELL_SUCCESS);
  std::u16string Text = TakeOutput();
  EXPECT_NE(Text.find(Line(0, 0) + Line(1, 2) + Line(2, 4)), std::u16string::npos) << Narrow(Text);
  for (const auto &[Parent, Child] : Made) {
    EXPECT_EQ(gBS->CloseProtocol(Nodes[Parent], &kCycleIo, Driver, Nodes[Child]), EFI_SUCCESS);
  }
}

TEST_F(ListingsTest, DriversShowsTypesCountsAndCutNames) {
  EXPECT_EQ(Run(u"drivers"), SHELL_SUCCESS);
  std::u16string Text = TakeOutput();
  // rfind with position 0 can match only at the very start, so a result of 0 means that the output
  // begins with this heading.
  EXPECT_EQ(
      Text.rfind(u"            T   D\r\nD           Y C I\r\nR           P F A\r\n"
                 u"V  VERSION  E G G #D #C DRIVER NAME                         IMAGE NAME\r\n"
                 u"== ======== = = = == == =================================== ==========\r\n",
                 0),
      0u)
      << Narrow(Text);
  // The number is padded on the left to the two columns of the heading, so "A" becomes " A". The
  // bus driver manages one controller and made two children, hence 1 and 2. Its name is filled up
  // to the 35 columns of the name field before the image name follows.
  EXPECT_NE(Text.find(u"\r\n" + Bare(BusDriver).insert(0, 2 - Bare(BusDriver).size(), u' ') +
                      u" 00000010 B X X  1  2 Kest Test Bus Driver                "
                      u"KestDriverModelTestDriver.so\r\n"),
            std::u16string::npos)
      << Narrow(Text);
  // The device driver manages both children and made none; its long name is cut to 35.
  EXPECT_NE(Text.find(u" 0000000A D - -  2  - Kest Test Device Driver With A Name "
                      u"KestDriverModelTestDriver.so\r\n"),
            std::u16string::npos)
      << Narrow(Text);
  // The -sfo form has no columns, so the long name appears in full. A count of zero is written "0"
  // here, where the table shows "-".
  EXPECT_EQ(Run(u"drivers -sfo"), SHELL_SUCCESS);
  Text = TakeOutput();
  EXPECT_EQ(Text.rfind(u"ShellCommand,\"drivers\"\r\n", 0), 0u);
  EXPECT_NE(Text.find(u"DriversInfo,\"" + Bare(DeviceDriver()) +
                      u"\",\"A\",\"D\",\"N\",\"N\",\"2\",\"0\",\"Kest Test Device Driver With A "
                      u"Name Longer Than Its "
                      u"Column\",\""),
            std::u16string::npos)
      << Narrow(Text);
  EXPECT_EQ(Run(u"drivers x"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"drivers: Too many arguments\r\n");
}

// The root is checked in full because its dump is short and fixed. For the two drivers only the
// parts that describe their relations are looked for.
TEST_F(ListingsTest, DhOfAControllerAndOfADriverWithTheirRelations) {
  EXPECT_EQ(Run(u"dh -d " + Number(Root())), SHELL_SUCCESS);
  // On the first line a long device path is cut at the front and marked with two dots. The first
  // closing bracket there belongs to VenHw and the second to DevicePath. The Device Path line
  // below shows the same path whole.
  EXPECT_EQ(
      TakeOutput(),
      Expect(
          u"{R}: DevicePath(..1B43-4C7E-9A51-6E1F2A9047B3)) 5D0C6A2E-1B43-4C7E-9A51-6E1F2A9047B3 "
          u"HIIConfigAccess \r\n"
          u"   Controller Name    : Kest Test Bus\r\n"
          u"   Device Path        : VenHw(5D0C6A2E-1B43-4C7E-9A51-6E1F2A9047B3)\r\n"
          u"   Controller Type    : ROOT\r\n   Configuration      : NO\r\n"
          u"   Diagnostics        : NO\r\n   Managed by         : \r\n"
          u"     Drv[{B}]          : Kest Test Bus Driver\r\n"
          u"   Parent Controllers : <None>\r\n   Child Controllers  : \r\n"
          u"     Child[{0}]        : Kest Test Device 0\r\n"
          u"     Child[{1}]        : Kest Test Device 1\r\n"));
  EXPECT_EQ(Run(u"dh -d " + Number(BusDriver)), SHELL_SUCCESS);
  std::u16string Text = TakeOutput();
  // The children are nested below the controller they were made from, so this block checks both
  // relations of the bus driver at once: what it manages and what it produced.
  EXPECT_NE(
      Text.find(Expect(u"   Driver Name [{B}]   : Kest Test Bus Driver\r\n"
                       u"   Driver Image Name  : KestDriverModelTestDriver.so\r\n"
                       u"   Driver Version     : 00000010\r\n   Driver Type        : Bus\r\n"
                       u"   Configuration      : YES\r\n   Diagnostics        : YES\r\n"
                       u"   Managing           : \r\n     Ctrl[{R}]         : Kest Test Bus\r\n"
                       u"       Child[{0}]      : Kest Test Device 0\r\n"
                       u"       Child[{1}]      : Kest Test Device 1\r\n")),
      std::u16string::npos)
      << Narrow(Text);
  // The same children are managed by this driver but it made none of its own, which is what makes
  // its type Device and not Bus.
  EXPECT_EQ(Run(u"dh -d " + Number(DeviceDriver())), SHELL_SUCCESS);
  Text = TakeOutput();
  EXPECT_NE(Text.find(u"   Driver Type        : Device\r\n"), std::u16string::npos) << Narrow(Text);
}

// The fields are driver name, controller name, handle number, device path and protocols. A
// controller leaves the first field empty; a driver leaves the second and fourth empty. The
// protocols are joined by semicolons, and one without a known name appears as its GUID.
TEST_F(ListingsTest, DhSfoNamesTheDriverControllerAndPath) {
  EXPECT_EQ(Run(u"dh -sfo " + Number(Kids[0])), SHELL_SUCCESS);
  EXPECT_EQ(
      TakeOutput(),
      Expect(u"HandleInfo, , Kest Test Device 0, {0}, VenHw(5D0C6A2E-1B43-4C7E-9A51-6E1F2A9047B3)/"
             u"Ctrl(0x0), DevicePath;5D0C6A2F-1B43-4C7E-9A51-6E1F2A9047B3;\r\n"));
  EXPECT_EQ(Run(u"dh -sfo " + Number(BusDriver)), SHELL_SUCCESS);
  std::u16string Text = TakeOutput();
  EXPECT_EQ(Text.rfind(Expect(u"HandleInfo, Kest Test Bus Driver, , {B}, , LoadedImage;"), 0), 0u)
      << Narrow(Text);
}

// A protocol can be given to -p by name or by GUID, and the heading repeats it as it was typed.
// Only the bus driver carries DriverHealth, so that dump is one handle long and can be compared
// whole.
TEST_F(ListingsTest, DhByProtocolDecodeAndItsErrors) {
  EXPECT_EQ(Run(u"dh -p DriverHealth"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(),
            Expect(u"Handle dump by protocol 'DriverHealth'\r\n{B}: "
                   u"LoadedImage(KestDriverModelTestDriver.so) "
                   u"ImageDevicePath(KestDriverModelTestDriver.so) DriverBinding ComponentName2 "
                   u"DriverDiagnostics2 DriverDiagnostics DriverConfiguration2 DriverConfiguration "
                   u"DriverHealth DriverFamilyOverride \r\n"));
  EXPECT_EQ(Run(u"dh -p 5D0C6A2F-1B43-4C7E-9A51-6E1F2A9047B3"), SHELL_SUCCESS);
  EXPECT_EQ(
      TakeOutput().rfind(u"Handle dump by protocol '5D0C6A2F-1B43-4C7E-9A51-6E1F2A9047B3'\r\n", 0),
      0u);
  EXPECT_EQ(Run(u"dh decode -p 5B1B31A1-9562-11D2-8E3F-00A0C969723B"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"LoadedImage: 5B1B31A1-9562-11D2-8E3F-00A0C969723B\r\n");
  // An incomplete GUID is reported but decode still returns success. The first row of the table
  // below gets the same message from a plain -p, there with SHELL_NOT_FOUND.
  EXPECT_EQ(Run(u"dh decode -p 5B1B31A1-9562"), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), u"Protocol Name '5B1B31A1-9562' could not be identified.\r\n");
  struct Case {
    const char16_t *Line;
    SHELL_STATUS Result;
    const char16_t *Output;
  };
  // A handle and -p exclude each other, so "dh 1 -p DevicePath" is refused by count, just like two
  // handles.
  const Case Cases[] = {
      {u"dh -p NoSuchProtocol", SHELL_NOT_FOUND,
       u"Protocol Name 'NoSuchProtocol' could not be identified.\r\n"},
      {u"dh 1 -p DevicePath", SHELL_INVALID_PARAMETER, u"dh: Too many arguments\r\n"},
      {u"dh 1 2", SHELL_INVALID_PARAMETER, u"dh: Too many arguments\r\n"},
      {u"dh -p", SHELL_INVALID_PARAMETER, u"dh: Missing argument for flag - '-p'\r\n"},
      {u"dh -l", SHELL_INVALID_PARAMETER, u"dh: Missing argument for flag - '-l'\r\n"},
      {u"dh zz", SHELL_INVALID_PARAMETER, u"dh: Handle - 'zz' not found\r\n"},
      {u"dh -q", SHELL_INVALID_PARAMETER, u"dh: Unknown flag - '-q'\r\n"},
  };
  for (const Case &Each : Cases) {
    EXPECT_EQ(Run(Each.Line), Each.Result) << Narrow(Each.Line);
    EXPECT_EQ(TakeOutput(), Each.Output) << Narrow(Each.Line);
  }
}

TEST_F(ListingsTest, DhVerboseKeepsTheDumpsColoursForThePrinter) {
  EXPECT_EQ(Run(u"dh -v " + Number(BusDriver)), SHELL_SUCCESS);
  std::u16string Text = TakeOutput();
  // %H and %N are the shell printer's marks for highlighted and normal text. Finding them in the
  // output would mean that the dump was printed as plain data and its marks were never
  // interpreted.
  EXPECT_EQ(Text.find(u"%H"), std::u16string::npos) << Narrow(Text);
  EXPECT_EQ(Text.find(u"%N"), std::u16string::npos) << Narrow(Text);
  // In verbose form each protocol's dump begins a line of its own, whereas the short form puts the
  // names in a row.
  EXPECT_NE(Text.find(u"\r\nDriverHealth("), std::u16string::npos) << Narrow(Text);
}

// The snapshot a listing answers from gives what the full derivation gives, for every search
// the commands make and every pair of handles of the topology.
TEST_F(ListingsTest, TheSnapshotAnswersAsTheFullDerivation) {
  // The list holds controllers and drivers alike, so each handle is also tried in the role it does
  // not have. The null added at the end stands for a side left out of the search.
  std::vector<EFI_HANDLE> All = HandlesWith(gEfiDevicePathProtocolGuid);
  for (EFI_HANDLE Driver : HandlesWith(gEfiDriverBindingProtocolGuid)) {
    All.push_back(Driver);
  }
  All.push_back(nullptr);
  const UINTN Masks[] = {RoleParent, RoleDriverBinding | RoleDeviceDriver,
                         RoleDevice | RoleController, RoleChild | RoleDevice, RoleBusDriver};
  // Status and handles are returned together, so a search that fails must fail in the same way
  // from the snapshot. The handles are copied before the buffer is freed, and a null buffer gives
  // an empty list.
  auto Search = [](EFI_HANDLE Driver, EFI_HANDLE Controller, UINTN Mask) {
    UINTN Count = 0;
    EFI_HANDLE *Found = nullptr;
    EFI_STATUS Status = FindRelatedHandles(Driver, Controller, Mask, &Count, &Found);
    std::vector<EFI_HANDLE> Result(Found, Found == nullptr ? Found : Found + Count);
    if (Found != nullptr) {
      FreePool(Found);
    }
    return std::make_pair(Status, Result);
  };
  auto Children = [](EFI_HANDLE Controller) {
    UINTN Count = 0;
    EFI_HANDLE *Found = nullptr;
    EFI_STATUS Status = FindChildHandles(Controller, &Count, &Found);
    std::vector<EFI_HANDLE> Result(Found, Found == nullptr ? Found : Found + Count);
    if (Found != nullptr) {
      FreePool(Found);
    }
    return std::make_pair(Status, Result);
  };
  size_t Compared = 0;
  for (EFI_HANDLE Driver : All) {
    for (EFI_HANDLE Controller : All) {
      // A search needs at least one of the two sides.
      if (Driver == nullptr && Controller == nullptr) {
        continue;
      }
      for (UINTN Mask : Masks) {
        // A search for children is made only with a driver given, so masks with RoleChild are left
        // out when it is null.
        if ((Mask & RoleChild) != 0 && Driver == nullptr) {
          continue;
        }
        // The full answer must be taken before the snapshot begins, or both answers would come
        // from the same source. Beginning and ending around each single search keeps the next full
        // one out of the snapshot as well. The vectors are compared in order, so a changed order
        // of handles also fails.
        auto Full = Search(Driver, Controller, Mask);
        HandleRelationsCacheBegin();
        auto Cached = Search(Driver, Controller, Mask);
        HandleRelationsCacheEnd();
        EXPECT_EQ(Cached, Full) << Driver << " " << Controller << " " << Mask;
        Compared += Full.second.size();
      }
    }
    if (Driver != nullptr) {
      auto Full = Children(Driver);
      HandleRelationsCacheBegin();
      EXPECT_EQ(Children(Driver), Full) << Driver;
      HandleRelationsCacheEnd();
    }
  }
  // Two empty answers are equal too. This makes sure that the comparisons covered real relations
  // and did not pass because nothing was found.
  EXPECT_GT(Compared, 10u);
}

}  // namespace
}  // namespace kest::shell::test
