// Device path nodes, whole paths through the platform's utilities, file paths on a device and
// the sort by text, against the host platform's text services as an image meets them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/dxe/Platform.h"
#include "host/text/TextServices.h"
#include "support/uefi/DevicePathNode.h"
#include "support/uefi/DevicePathText.h"
#include "support/uefi/DevicePathUtilities.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/QuickSort.h"
#include "support/uefi/UefiGlobals.h"
#include "support/uefi/UnicodeCollationLookup.h"
#include "tests/support/uefi/AssertTexts.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kest::test::AssertTexts;
using testing::ElementsAre;

// Exercises single device path nodes in raw bytes, and whole paths through protocols that a host
// platform provides. The fixture creates an image handle, optionally installs the text services,
// points the image's globals at the platform and optionally makes the start-up call. Found
// protocols stay cached in the library, so the two suites that start without them have to run
// before the others. Paths and texts returned by the library are pool memory, which the helpers
// copy and then free.
constexpr EFI_GUID kImageProtocol = {0xC0FFEE01, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};

// The image's library keeps the protocols it found for the program's lifetime, so the services
// outlive every platform below.
kest::text::TextServices gServices;

// A platform whose system table the image uses, with or without the text services.
class ImageTest : public testing::Test {
 protected:
  // The order matters: the services have to be installed before the start-up call looks for them,
  // and the globals have to be set before that call can use boot services. Leaving out either
  // option gives the two early suites their starting state.
  explicit ImageTest(bool WithServices = true, bool StartUp = true) {
    EXPECT_EQ(Host.Handles.InstallProtocolInterface(&Image, &kImageProtocol, EFI_NATIVE_INTERFACE,
                                                    nullptr),
              EFI_SUCCESS);
    if (WithServices) {
      EFI_HANDLE Services = nullptr;
      EXPECT_EQ(gServices.Install(Host, &Services), EFI_SUCCESS);
    }
    UefiImageInitialize(Image, Host.SystemTable());
    if (StartUp) {
      DevicePathUtilitiesInitialize();
    }
  }

  // Takes ownership: the bytes are copied out before the pool buffer is freed. Size has to be the
  // true length of the path, end node included.
  static Bytes Take(EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size) {
    Bytes Result((UINT8 *)Path, (UINT8 *)Path + Size);
    FreePool(Path);
    return Result;
  }
  static std::u16string TakeText(CHAR16 *Text) {
    // A missing text becomes a visible string, so a failed conversion shows up as a mismatch
    // instead of a crash.
    std::u16string Result = Text != nullptr ? Text : u"(null)";
    if (Text != nullptr) {
      FreePool(Text);
    }
    return Result;
  }

  kest::dxe::Platform Host;
  // Starts null so that the first protocol installation creates the handle.
  EFI_HANDLE Image = nullptr;
};

// Runs first: without the services the image start is an assertion and every routine answers
// nothing; the text protocol is then found once it is there.
class WithoutServices : public ImageTest {
 protected:
  WithoutServices() : ImageTest(false) {}
};

// GoogleTest runs suites in the order they are defined, and this test depends on it: had an
// earlier test found the utilities, the cached pointer would make the lookups succeed and no
// assertion would be raised.
TEST_F(WithoutServices, StartIsAnAssertionAndTheRoutinesAnswerNothing) {
  // The start-up call raises two assertions, one for the failed lookup and one for the pointer
  // that is still null.
  EXPECT_THAT(AssertTexts(), ElementsAre("!EFI_ERROR (Status)",
                                         "mDevicePathLibDevicePathUtilities != ((void *) 0)"));
  Bytes End = {0x7F, 0xFF, 4, 0};
  auto *Path = (EFI_DEVICE_PATH_PROTOCOL *)End.data();
  // Each use looks again, and asserts again.
  EXPECT_EQ(GetDevicePathSize(Path), 0u);
  EXPECT_EQ(DuplicateDevicePath(Path), nullptr);
  // The two from start-up are still counted; the size and the duplicate calls add two each, 2 + 2
  // + 2 = 6.
  EXPECT_EQ(AssertTexts().size(), 6u);
  EXPECT_EQ(ConvertDevicePathToText(Path, FALSE, FALSE), nullptr);
}

// Runs second, while nothing has found the utilities yet: an image that never made the
// start-up call gets them at the first whole-path routine it calls.
class WithoutStartUp : public ImageTest {
 protected:
  WithoutStartUp() : ImageTest(true, false) {}
};

TEST_F(WithoutStartUp, TheFirstUseFindsTheUtilities) {
  // A PCI node of 6 bytes (function 2, device 0x1F) and the 4-byte end node, hence the size of 10.
  Bytes Path = {0x01, 0x01, 0x06, 0x00, 0x02, 0x1F, 0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ(GetDevicePathSize((EFI_DEVICE_PATH_PROTOCOL *)Path.data()), 10u);
  EXPECT_EQ(Take(DuplicateDevicePath((EFI_DEVICE_PATH_PROTOCOL *)Path.data()), 10), Path);
  EXPECT_THAT(AssertTexts(), ElementsAre());
}

// Covers the node accessors, which work on raw bytes and need no platform.
TEST(DevicePathNode, EndNodesAndLengthsAtAnyAlignment) {
  struct Case {
    UINT8 Node[4];
    // True for type 0x7F with either subtype. A full end also needs subtype 0xFF; subtype 0x01
    // only closes one instance of a longer path.
    bool EndType;
    bool End;
  };
  constexpr Case kCases[] = {
      {{0x7F, 0xFF, 4, 0}, true, true},
      {{0x7F, 0x01, 4, 0}, true, false},
      {{0x01, 0xFF, 4, 0}, false, false},
  };
  for (const auto &Row : kCases) {
    // BOOLEAN is an integer type, so comparing with FALSE turns it into a bool before it is
    // matched.
    EXPECT_EQ(IsDevicePathEndTypeNode(Row.Node) != FALSE, Row.EndType) << int(Row.Node[1]);
    EXPECT_EQ(IsDevicePathEnd(Row.Node) != FALSE, Row.End) << int(Row.Node[1]);
  }
  // A node at an odd address: 0x1234 read byte by byte.
  UINT8 Buffer[16] = {};
  UINT8 *Odd = Buffer + 1;
  Odd[0] = 4;
  Odd[1] = 6;
  // The length is stored low byte first: 0x34, 0x12 reads as 0x1234.
  Odd[2] = 0x34;
  Odd[3] = 0x12;
  EXPECT_EQ(DevicePathType(Odd), 4);
  EXPECT_EQ(DevicePathSubType(Odd), 6);
  EXPECT_EQ(GetDevicePathNodeLength(Odd), 0x1234u);
  EXPECT_EQ((UINT8 *)GetNextDevicePathNode(Odd), Odd + 0x1234);
  WriteDevicePathNodeLength(Odd, 9);
  EXPECT_EQ(GetDevicePathNodeLength(Odd), 9u);
  WriteDevicePathEndNode(Odd);
  // Writing the end node replaces all four bytes, so the type 4, the subtype 6 and the length 9
  // set above are gone.
  EXPECT_EQ(Bytes(Odd, Odd + 4), (Bytes{0x7F, 0xFF, 4, 0}));
  EXPECT_THAT(AssertTexts(), ElementsAre());
}

TEST(DevicePathNode, LengthsOutsideFourTo0xFFFFAreAssertedAndNotWritten) {
  UINT8 Node[4] = {1, 1, 6, 0};
  // Both ends of the accepted range: a node is at least its own 4-byte header, and the length
  // field has 16 bits.
  for (UINTN Length : {UINTN(4), UINTN(0xFFFF)}) {
    WriteDevicePathNodeLength(Node, Length);
    EXPECT_EQ(GetDevicePathNodeLength(Node), Length);
  }
  // A known valid length, so that the loop below can tell a refused write from one that went
  // through. Cut to 16 bits, 0x10000 would have been stored as 0.
  WriteDevicePathNodeLength(Node, 6);
  for (UINTN Length : {UINTN(3), UINTN(0x10000)}) {
    WriteDevicePathNodeLength(Node, Length);
    EXPECT_EQ(GetDevicePathNodeLength(Node), 6u) << Length;
  }
  const char *Text = "(Length >= sizeof (EFI_DEVICE_PATH_PROTOCOL)) && (Length < 0x00010000)";
  EXPECT_THAT(AssertTexts(), ElementsAre(Text, Text));
}

TEST(DevicePathNode, NullNodesAreAsserted) {
  EXPECT_EQ(DevicePathType(nullptr), 0);
  EXPECT_EQ(GetDevicePathNodeLength(nullptr), 0u);
  EXPECT_EQ(GetNextDevicePathNode(nullptr), nullptr);
  WriteDevicePathEndNode(nullptr);
  EXPECT_EQ(GetFvFileNameFromDevicePathNode(nullptr), nullptr);
  // Each of the five calls raises one assertion and then returns a zero or null answer, or writes
  // nothing; the first four check a parameter of the same name.
  const char *Node = "Node != ((void *) 0)";
  EXPECT_THAT(AssertTexts(),
              ElementsAre(Node, Node, Node, Node, "FvDevicePathNode != ((void *) 0)"));
}

TEST(DevicePathNode, FirmwareVolumeFileNodesGiveTheirGuid) {
  // The length of 20 is the 4-byte header plus the 16-byte GUID.
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File = {{MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {20, 0}},
                                            kImageProtocol};
  // The result points into the node itself, so it is valid only as long as the node is.
  EXPECT_EQ(GetFvFileNameFromDevicePathNode(&File), &File.FvFileName);
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH Volume = {{MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, {20, 0}},
                                              kImageProtocol};
  EXPECT_EQ(GetFvFileNameFromDevicePathNode(&Volume), nullptr);
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH Hardware = {
      {HARDWARE_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {20, 0}}, kImageProtocol};
  // The subtype matches here but the type does not; both have to be right, since subtypes have a
  // meaning only within their type.
  EXPECT_EQ(GetFvFileNameFromDevicePathNode(&Hardware), nullptr);
}

// PciRoot(0x0)/Pci(0x1F,0x2)
const Bytes kDevicePath = {2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0,    0, 0,
                           0, 1, 1,  6, 0,    2,    0x1F, 0x7F, 0xFF, 4, 0};

TEST_F(ImageTest, WholePathsGoThroughTheUtilities) {
  auto *Path = (const EFI_DEVICE_PATH_PROTOCOL *)kDevicePath.data();
  EXPECT_EQ(GetDevicePathSize(Path), kDevicePath.size());
  EXPECT_EQ(Take(DuplicateDevicePath(Path), kDevicePath.size()), kDevicePath);
  Bytes Node = {1, 1, 6, 0, 0, 3};
  // 22 bytes plus the 6-byte node make 28. The new node takes the place of the old end node at
  // offset 18 (12 + 6), and the end node moves to 24.
  Bytes Appended = Take(AppendDeviceNode(Path, (const EFI_DEVICE_PATH_PROTOCOL *)Node.data()), 28);
  EXPECT_EQ(Bytes(Appended.begin() + 18, Appended.begin() + 24), Node);
  EFI_DEVICE_PATH_PROTOCOL *Both = AppendDevicePathInstance(Path, Path);
  // Each instance keeps a 4-byte end node, the first one rewritten to close only its instance, so
  // the sizes simply add up to 44.
  EXPECT_EQ(GetDevicePathSize(Both), 2 * kDevicePath.size());
  // A separate cursor is needed because the call moves it on to the next instance, while Both has
  // to keep the start of the allocation for the later free.
  EFI_DEVICE_PATH_PROTOCOL *Cursor = Both;
  UINTN Size = 0;
  EXPECT_EQ(Take(GetNextDevicePathInstance(&Cursor, &Size), kDevicePath.size()), kDevicePath);
  // The size covers the copied instance with an end node of its own, 18 + 4 = 22.
  EXPECT_EQ(Size, kDevicePath.size());
  EXPECT_EQ(TakeText(ConvertDevicePathToText(Both, FALSE, FALSE)),
            u"PciRoot(0x0)/Pci(0x1F,0x2),PciRoot(0x0)/Pci(0x1F,0x2)");
  FreePool(Both);
  // Joining drops the first path's end node, so the text runs on with a slash where two instances
  // are separated by a comma.
  EFI_DEVICE_PATH_PROTOCOL *Joined = AppendDevicePath(Path, Path);
  EXPECT_EQ(TakeText(ConvertDevicePathToText(Joined, TRUE, TRUE)),
            u"PciRoot(0x0)/Pci(0x1F,0x2)/PciRoot(0x0)/Pci(0x1F,0x2)");
  FreePool(Joined);
  EXPECT_THAT(AssertTexts(), ElementsAre());
}

TEST_F(ImageTest, FilePathsStandAloneOrOnTheirDevice) {
  // a.efi: a 16-byte file node (4 + 12) and the end node.
  EFI_DEVICE_PATH_PROTOCOL *Alone = CreateFileDevicePath(nullptr, u"a.efi");
  ASSERT_NE(Alone, nullptr);
  // Five characters and the NUL take 12 bytes, the header 4 and the end node 4.
  EXPECT_EQ(GetDevicePathSize(Alone), 20u);
  EXPECT_EQ(Take(Alone, 20),
            (Bytes{4, 4, 16, 0, 'a', 0, '.', 0, 'e', 0, 'f', 0, 'i', 0, 0, 0, 0x7F, 0xFF, 4, 0}));

  EFI_HANDLE Device = nullptr;
  ASSERT_EQ(Host.Handles.InstallProtocolInterface(&Device, &gEfiDevicePathProtocolGuid,
                                                  EFI_NATIVE_INTERFACE, (VOID *)kDevicePath.data()),
            EFI_SUCCESS);
  // The handle gives back the very pointer that was installed, not a copy, so this result must not
  // be freed.
  EXPECT_EQ(GetHandleDevicePath(Device), (EFI_DEVICE_PATH_PROTOCOL *)kDevicePath.data());
  EXPECT_EQ(GetHandleDevicePath(Image), nullptr);
  EXPECT_EQ(TakeText(ConvertDevicePathToText(CreateFileDevicePath(Device, u"\\EFI\\a.efi"), FALSE,
                                             FALSE)),
            u"PciRoot(0x0)/Pci(0x1F,0x2)/\\EFI\\a.efi");
  // A handle without a device path: the file node alone.
  EXPECT_EQ(TakeText(ConvertDevicePathToText(CreateFileDevicePath(Image, u"b"), FALSE, FALSE)),
            u"b");
  EXPECT_THAT(AssertTexts(), ElementsAre());
}

TEST_F(ImageTest, AFileNameTooLongForANodeIsAssertedAndRefused) {
  std::u16string Name(0x7FFD, u'x');  // 0xFFFC bytes with the NUL, 0x10000 with the header
  // The pool level is taken before the call to show that the refused path leaves no buffer behind.
  UINTN PoolBefore = Host.Memory.PoolBytesInUse();
  EXPECT_EQ(CreateFileDevicePath(nullptr, Name.c_str()), nullptr);
  EXPECT_EQ(Host.Memory.PoolBytesInUse(), PoolBefore);
  EXPECT_THAT(
      AssertTexts(),
      ElementsAre("(Length >= sizeof (EFI_DEVICE_PATH_PROTOCOL)) && (Length < 0x00010000)"));
  Name.resize(0x7FFC);  // the longest that fits
  EFI_DEVICE_PATH_PROTOCOL *Longest = CreateFileDevicePath(nullptr, Name.c_str());
  ASSERT_NE(Longest, nullptr);
  // 0x7FFC characters and the NUL take 0xFFFA bytes, and the header makes 0xFFFE. Text adds two
  // bytes at a time, so the odd limit of 0xFFFF cannot be reached.
  EXPECT_EQ(GetDevicePathNodeLength(Longest), 0xFFFEu);
  FreePool(Longest);
}

TEST_F(ImageTest, DevicePathsSortByTextWithoutCaseAndNullsFirst) {
  // Builds a path from its text through the installed protocol. The caller owns the result and
  // frees it.
  auto Path = [](const char16_t *Text) {
    VOID *Interface = nullptr;
    EXPECT_EQ(gBS->LocateProtocol(&gEfiDevicePathFromTextProtocolGuid, nullptr, &Interface),
              EFI_SUCCESS);
    return ((EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *)Interface)->ConvertTextToDevicePath(Text);
  };
  std::vector<EFI_DEVICE_PATH_PROTOCOL *> Paths = {Path(u"\\b.efi"), nullptr,
                                                   Path(u"\\A.efi"), Path(u"PciRoot(0x0)"),
                                                   nullptr,          Path(u"\\a.EFI")};
  // The array holds pointers, so the comparison receives pointers to pointers; the direct calls
  // further down pass &One and &None for the same reason.
  QuickSortArray(Paths.data(), Paths.size(), sizeof(Paths[0]), CompareDevicePathsByText);
  std::vector<std::u16string> Texts;
  for (auto *Sorted : Paths) {
    // Only the text is freed here; the path itself is still needed until the loop below frees it.
    Texts.push_back(Sorted == nullptr ? u"NULL"
                                      : TakeText(ConvertDevicePathToText(Sorted, FALSE, FALSE)));
  }
  // "P" sorts before "\\"; the two spellings of a.efi compare equal and the sort is not stable,
  // so either may come first.
  ASSERT_EQ(Texts.size(), 6u);
  EXPECT_EQ(Texts[0], u"NULL");
  EXPECT_EQ(Texts[1], u"NULL");
  EXPECT_EQ(Texts[2], u"PciRoot(0x0)");
  EXPECT_THAT((std::vector<std::u16string>{Texts[3], Texts[4]}),
              testing::UnorderedElementsAre(u"\\A.efi", u"\\a.EFI"));
  EXPECT_EQ(Texts[5], u"\\b.efi");
  for (auto *Sorted : Paths) {
    if (Sorted != nullptr) {
      FreePool(Sorted);
    }
  }

  EFI_DEVICE_PATH_PROTOCOL *One = Path(u"\\x");
  EFI_DEVICE_PATH_PROTOCOL *None = nullptr;
  EXPECT_EQ(CompareDevicePathsByText(&None, &None), 0);
  EXPECT_EQ(CompareDevicePathsByText(&None, &One), -1);
  EXPECT_EQ(CompareDevicePathsByText(&One, &None), 1);
  // A malformed path has no text: it sorts before one that has.
  Bytes Broken = {1, 1, 2, 0};
  // The node claims a length of 2, less than its own 4-byte header, so it cannot be converted.
  auto *Bad = (EFI_DEVICE_PATH_PROTOCOL *)Broken.data();
  EXPECT_EQ(CompareDevicePathsByText(&Bad, &One), -1);
  EXPECT_EQ(CompareDevicePathsByText(&One, &Bad), 1);
  FreePool(One);

  const CHAR16 *Lower = u"fs0:", *Upper = u"FS0:", *Other = u"fs1:";
  EXPECT_EQ(CompareStringsNoCase(&Lower, &Upper), 0);
  // The strings first differ at "0" against "1", so the order is settled there and the letter case
  // plays no part.
  EXPECT_LT(CompareStringsNoCase(&Upper, &Other), 0);
  EXPECT_THAT(AssertTexts(), ElementsAre());
}

}  // namespace
