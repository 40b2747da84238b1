// Image services with the boot services test image: private instances, Exit back into
// StartImage, loading by file, by buffer and by registered name.
#include "host/dxe/Images.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/dxe/ImageFile.h"
#include "host/dxe/Platform.h"
#include "host/vm/Machine.h"

namespace {

using kest::dxe::ImageServices;
using kest::dxe::Platform;
using kest::vm::TheMachine;

// Loads and starts a real test image on a complete platform, and checks how the image services
// treat it as an application, as a driver and as damaged input. LoadFile or LoadImage yields a
// handle, StartImage runs the image, and its output is read back from the machine's debug port.
// How the load was made decides what follows: an application's handle is gone once it has ended, a
// driver's stays. The last part of the refusals compares two readers of image files directly,
// without a platform. The KEST_ macros supply the paths of the image files.
constexpr const char kImage[] = KEST_BOOT_SERVICES_TEST_IMAGE;

// A file that cannot be opened gives an empty vector and no error, so callers have to notice that
// themselves.
std::vector<UINT8> FileBytes() {
  std::ifstream Stream(kImage, std::ios::binary);
  return std::vector<UINT8>(std::istreambuf_iterator<char>(Stream),
                            std::istreambuf_iterator<char>());
}

// A file path device path of one node naming Name.
std::vector<UINT8> FilePath(const std::u16string &Name) {
  // The node's 4 header bytes plus two bytes per UTF-16 unit, terminator included.
  // "\EFI\Tools\TESTER.EFI" has 21 characters, so its node takes 4 + 22 * 2 = 48 bytes.
  UINTN NodeSize = 4 + (Name.size() + 1) * 2;
  // The length field is two bytes, low byte first: 48 is stored as 48, 0.
  std::vector<UINT8> Bytes = {4, 4, static_cast<UINT8>(NodeSize),
                              static_cast<UINT8>(NodeSize >> 8)};
  // The appended null is the terminator already counted in NodeSize; without it the node would be
  // two bytes shorter than its header says.
  for (char16_t Char : Name + u'\0') {
    Bytes.push_back(static_cast<UINT8>(Char));
    Bytes.push_back(static_cast<UINT8>(Char >> 8));
  }
  // The end node has a header of its own and is not part of NodeSize, so the example path is 52
  // bytes in all.
  Bytes.insert(Bytes.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Bytes;
}

// Each test gets a new platform, so handles and registered names do not carry over from one to the
// next.
class ImagesTest : public testing::Test {
 protected:
  Platform Host;
  // A reference into Host, so Host must stay declared before it.
  ImageServices &Images = Host.Images;
};

// Keeps two loads of one file alive together, starts both, and loads the file a third time once
// both have ended.
TEST_F(ImagesTest, EveryLoadOfOneFileHasGlobalsOfItsOwn) {
  EFI_HANDLE First = nullptr;
  EFI_HANDLE Second = nullptr;
  std::string Message;
  ASSERT_EQ(Images.LoadFile(kImage, ImageServices::Kind::Application, &First, &Message),
            EFI_SUCCESS)
      << Message;
  ASSERT_EQ(Images.LoadFile(kImage, ImageServices::Kind::Application, &Second, &Message),
            EFI_SUCCESS)
      << Message;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  ASSERT_EQ(Host.Handles.HandleProtocol(First, &gEfiLoadedImageProtocolGuid,
                                        reinterpret_cast<VOID **>(&Loaded)),
            EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL *Other = nullptr;
  ASSERT_EQ(Host.Handles.HandleProtocol(Second, &gEfiLoadedImageProtocolGuid,
                                        reinterpret_cast<VOID **>(&Other)),
            EFI_SUCCESS);
  // Both images are loaded at this point, so different bases mean two separate copies in memory.
  EXPECT_NE(Loaded->ImageBase, Other->ImageBase);
  EXPECT_EQ(Loaded->SystemTable, Host.SystemTable());
  // LoadFile is given no parent, and the platform image stands in as one.
  EXPECT_EQ(Loaded->ParentHandle, Images.PlatformImage());
  EXPECT_GT(Loaded->ImageSize, 0u);

  // The image counts its starts in a global and exits (through Exit) with its status.
  EXPECT_EQ(Images.StartImage(First, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Images.StartImage(Second, nullptr, nullptr), EFI_SUCCESS);
  // The start count is 1 in both lines: had the two loads shared their globals, the second would
  // report start 2. The run number does go on from one load to the next.
  EXPECT_EQ(TheMachine().Debug.Output(),
            "KestBootServicesTestImage: run 1, start 1, status Success\r\n"
            "KestBootServicesTestImage: run 2, start 1, status Success\r\n");
  // An application is unloaded once it has ended.
  EXPECT_FALSE(Host.Handles.IsHandle(First));
  // The handle went away with the application, so a second start fails on the handle itself.
  EXPECT_EQ(Images.StartImage(First, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // A load after every instance of the file has gone starts afresh too.
  EFI_HANDLE Third = nullptr;
  ASSERT_EQ(Images.LoadFile(kImage, ImageServices::Kind::Application, &Third, &Message),
            EFI_SUCCESS)
      << Message;
  EXPECT_EQ(Images.StartImage(Third, nullptr, nullptr), EFI_SUCCESS);
  // The output still holds the lines of the first two runs, so only its end is compared.
  EXPECT_TRUE(TheMachine().Debug.Output().ends_with(
      "KestBootServicesTestImage: run 3, start 1, status Success\r\n"));
  // Measured while Host is still alive and after all three applications have ended, so a pool
  // block that an unload left behind would show here.
  EXPECT_EQ(Host.Memory.PoolBytesInUse(), 0u) << "the images and the platform freed what they took";
}

// Takes the three ways in turn: the bytes of a native image, foreign bytes with a registered name,
// and the registered name with no bytes at all.
TEST_F(ImagesTest, LoadImageFromABufferAndByRegisteredName) {
  std::vector<UINT8> Bytes = FileBytes();
  ASSERT_FALSE(Bytes.empty());
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(
      Images.LoadImage(FALSE, Images.PlatformImage(), nullptr, Bytes.data(), Bytes.size(), &Image),
      EFI_SUCCESS);
  EXPECT_EQ(Images.StartImage(Image, nullptr, nullptr), EFI_SUCCESS);

  // A PE32+ file (or anything else) runs as the native build registered under its name.
  Images.RegisterImage(u"Tester.efi", kImage, ImageServices::Kind::Application);
  // Differs from the registered "Tester.efi" in case and by its directories, so the load works
  // only if the lookup goes by the last part of the path and ignores case.
  std::vector<UINT8> Path = FilePath(u"\\EFI\\Tools\\TESTER.EFI");
  auto *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  // Four bytes hold nothing that could run. They only have to be something other than a native
  // image, so that the name decides.
  UINT8 PeFile[] = {'M', 'Z', 0, 0};
  ASSERT_EQ(
      Images.LoadImage(FALSE, Images.PlatformImage(), DevicePath, PeFile, sizeof(PeFile), &Image),
      EFI_SUCCESS)
      << Images.LastError();
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  ASSERT_EQ(Host.Handles.HandleProtocol(Image, &gEfiLoadedImageProtocolGuid,
                                        reinterpret_cast<VOID **>(&Loaded)),
            EFI_SUCCESS);
  ASSERT_NE(Loaded->FilePath, nullptr);
  // Compared by content, end node included, since the image may hold its own copy of the path.
  EXPECT_EQ(std::memcmp(Loaded->FilePath, Path.data(), Path.size()), 0)
      << "no device: the whole path";
  EXPECT_EQ(Images.UnloadImage(Image), EFI_SUCCESS) << "not started: unloaded at once";
  EXPECT_FALSE(Host.Handles.IsHandle(Image));

  // With no source buffer the path alone has to lead to the registered build.
  ASSERT_EQ(Images.LoadImage(FALSE, Images.PlatformImage(), DevicePath, nullptr, 0, &Image),
            EFI_SUCCESS);
  EXPECT_EQ(Images.StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
}

// Each call is wrong in one way, and the status tells the cases apart: bytes of an unknown format
// are unsupported, a source that cannot be located is not found, and bad handles or pointers are
// invalid parameters.
TEST_F(ImagesTest, LoadImageRefusals) {
  EFI_HANDLE Image = nullptr;
  // Starts like PeFile in the test above, but comes without a path, so there is no registered name
  // to fall back on.
  UINT8 Junk[] = {'M', 'Z', 1, 2};
  std::vector<UINT8> Unknown = FilePath(u"nothing-registered.efi");
  auto *UnknownPath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Unknown.data());
  EXPECT_EQ(Images.LoadImage(FALSE, Images.PlatformImage(), nullptr, Junk, sizeof(Junk), &Image),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Images.LoadImage(FALSE, Images.PlatformImage(), UnknownPath, nullptr, 0, &Image),
            EFI_NOT_FOUND);
  EXPECT_EQ(Images.LoadImage(FALSE, Images.PlatformImage(), nullptr, nullptr, 0, &Image),
            EFI_NOT_FOUND);
  int NotAnImage = 0;
  // The address of a local variable is no image handle, so the parent is refused before the junk
  // bytes count.
  EXPECT_EQ(Images.LoadImage(FALSE, &NotAnImage, nullptr, Junk, sizeof(Junk), &Image),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Images.LoadImage(FALSE, Images.PlatformImage(), nullptr, Junk, sizeof(Junk), nullptr),
            EFI_INVALID_PARAMETER);
  // An ELF file that is not an image: no single exported entry.
  std::ifstream Self("/proc/self/exe", std::ios::binary);
  // Reads the running test program itself. The extra parentheses keep the line from being parsed
  // as a function declaration.
  std::vector<UINT8> Program((std::istreambuf_iterator<char>(Self)),
                             std::istreambuf_iterator<char>());
  // Offset 16 is the low byte of e_type in the ELF header. Only the copy in memory is changed.
  Program[16] = 3;  // ET_DYN, so that it passes for a shared object
  EXPECT_EQ(Images.LoadImage(FALSE, Images.PlatformImage(), nullptr, Program.data(), Program.size(),
                             &Image),
            EFI_LOAD_ERROR);
  EXPECT_EQ(Images.UnloadImage(&NotAnImage), EFI_INVALID_PARAMETER);
  // Exit returns here because the handle names no image; for a running image it goes back into
  // StartImage instead.
  EXPECT_EQ(Images.Exit(&NotAnImage, EFI_SUCCESS, 0, nullptr), EFI_INVALID_PARAMETER);
}

// Like FileBytes but for a given path. A file that cannot be opened gives an empty vector here
// too.
std::vector<UINT8> BytesOf(const char *File) {
  std::ifstream Stream(File, std::ios::binary);
  return std::vector<UINT8>(std::istreambuf_iterator<char>(Stream),
                            std::istreambuf_iterator<char>());
}

// What is no UEFI image is refused from its marker, before any of its code (constructors too)
// runs: PEI images, a shared object without a marker, a marker naming no kind.
TEST_F(ImagesTest, LoadImageRefusesWhatItsMarkerDoesNotMakeAUefiImage) {
  std::vector<UINT8> BadMarker = FileBytes();
  const std::string Marker = "kest-image:application";
  auto At = std::search(BadMarker.begin(), BadMarker.end(), Marker.begin(), Marker.end());
  // Without the marker, At would be the end iterator and the write below would go outside the
  // buffer.
  ASSERT_NE(At, BadMarker.end());
  // Overwrites the last letter, making the kind "applicatioX". The length stays the same, so the
  // rest of the file is undisturbed and only the marker can be the cause of the refusal.
  At[Marker.size() - 1] = 'X';
  struct Row {
    const char *Name;
    std::vector<UINT8> Bytes;
    EFI_STATUS Status;
    // The expected beginning of LastError; more text may follow it.
    const char *Error;
  };
  const Row kRows[] = {
      {"the PEI foundation", BytesOf(KEST_PEI_CORE_IMAGE), EFI_UNSUPPORTED,
       "a PEI image (pei-core)"},
      {"a PEI module", BytesOf(KEST_PEIM_IMAGE), EFI_UNSUPPORTED, "a PEI image (peim)"},
      {"no marker", BytesOf(KEST_NOT_AN_IMAGE), EFI_LOAD_ERROR,
       "not a Kest image (no image marker)"},
      {"a marker of no kind", BadMarker, EFI_LOAD_ERROR, "malformed image marker"},
  };
  for (const Row &Row : kRows) {
    ASSERT_FALSE(Row.Bytes.empty()) << Row.Name;
    // A copy that can be modified, since the rows are const and LoadImage is given a plain pointer
    // to the bytes.
    std::vector<UINT8> Bytes = Row.Bytes;
    EFI_HANDLE Image = nullptr;
    // Surrounds the load alone, so any text captured was written while loading, which would mean
    // that code of the image had run.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Images.LoadImage(FALSE, Images.PlatformImage(), nullptr, Bytes.data(), Bytes.size(),
                               &Image),
              Row.Status)
        << Row.Name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << Row.Name << ": nothing of it ran";
    EXPECT_EQ(Images.LastError().find(Row.Error), 0u) << Row.Name << ": " << Images.LastError();
  }
}

// Learning a file's kind from its headers alone gives what reading it whole gives, and a file
// that is cut short, a directory or a FIFO is refused at once (a FIFO's open would block).
TEST(ImageFileHeaders, AgreeWithTheWholeFileAndRefuseWhatIsNoRegularFile) {
  namespace fs = std::filesystem;
  // The process id keeps test runs that happen at the same time out of each other's directory.
  fs::path Scratch = fs::temp_directory_path() / ("kest-image-headers-" + std::to_string(getpid()));
  fs::create_directories(Scratch);
  std::vector<UINT8> Whole = FileBytes();
  std::vector<UINT8> BadMarker = Whole;
  const std::string Marker = "kest-image:application";
  auto At = std::search(BadMarker.begin(), BadMarker.end(), Marker.begin(), Marker.end());
  ASSERT_NE(At, BadMarker.end());
  At[Marker.size() - 1] = 'X';
  // The stream is a temporary that closes at the end of its statement, so the file is complete on
  // disk before its path is returned.
  auto Write = [&](const char *Name, const std::vector<UINT8> &Bytes) {
    fs::path File = Scratch / Name;
    std::ofstream(File, std::ios::binary)
        .write(reinterpret_cast<const char *>(Bytes.data()), std::streamsize(Bytes.size()));
    return File;
  };
  // Mixes good images, refused ones and damaged copies. The 64 bytes of header.so are the size of
  // an ELF64 header, so everything the header refers to is cut off.
  const fs::path kFiles[] = {kImage,
                             KEST_PEI_CORE_IMAGE,
                             KEST_PEIM_IMAGE,
                             KEST_NOT_AN_IMAGE,
                             Write("bad-marker.so", BadMarker),
                             Write("half.so", {Whole.begin(), Whole.begin() + Whole.size() / 2}),
                             Write("header.so", {Whole.begin(), Whole.begin() + 64})};
  for (const fs::path &File : kFiles) {
    kest::dxe::ImageFile FromBytes, FromHeaders;
    std::string BytesError, HeadersError;
    // The result of reading all the bytes serves as the expected value, so the list needs no
    // column for it. This Whole hides the vector of the same name.
    bool Whole = kest::dxe::ReadImageFile(BytesOf(File.c_str()), &FromBytes, &BytesError);
    EXPECT_EQ(kest::dxe::ReadImageFileHeaders(File, &FromHeaders, &HeadersError), Whole) << File;
    if (Whole) {
      EXPECT_EQ(FromHeaders.Entry, FromBytes.Entry) << File;
      EXPECT_EQ(FromHeaders.Kind, FromBytes.Kind) << File;
      EXPECT_EQ(FromHeaders.LoadLow, FromBytes.LoadLow) << File;
      EXPECT_EQ(FromHeaders.LoadHigh, FromBytes.LoadHigh) << File;
      // Equal values alone would also hold for two empty ranges, so the range must contain
      // something.
      EXPECT_LT(FromHeaders.LoadLow, FromHeaders.LoadHigh) << File;
    } else {
      // Both readers must give the same reason; the one that opens the file itself puts the path
      // in front.
      EXPECT_EQ(HeadersError, File.string() + ": " + BytesError) << File;
    }
  }
  fs::path Fifo = Scratch / "fifo.so";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  struct Row {
    fs::path File;
    const char *Reason;
  };
  // The first reason is the reader's own wording. The other two are the system's texts for a
  // directory and a missing file.
  const Row kRefused[] = {{Fifo, ": not a regular file"},
                          {Scratch, ": Is a directory"},
                          {Scratch / "missing.so", ": No such file or directory"}};
  for (const Row &Row : kRefused) {
    kest::dxe::ImageFile Image;
    std::string Error;
    EXPECT_FALSE(kest::dxe::ReadImageFileHeaders(Row.File, &Image, &Error)) << Row.File;
    EXPECT_EQ(Error, Row.File.string() + Row.Reason);
  }
  fs::remove_all(Scratch);
}

// A driver stays loaded after a successful start, can be started once only, and can be unloaded
// later only if it offers an unload function.
TEST_F(ImagesTest, ADriverThatStartedWellStaysAndMustSupportUnload) {
  EFI_HANDLE Driver = nullptr;
  std::string Message;
  // The same file that the other tests load as an application. The Kind argument makes it a driver
  // here.
  ASSERT_EQ(Images.LoadFile(kImage, ImageServices::Kind::Driver, &Driver, &Message), EFI_SUCCESS)
      << Message;
  EXPECT_EQ(Images.StartImage(Driver, nullptr, nullptr), EFI_SUCCESS);
  // In the tests above, an application's handle is gone at this point.
  EXPECT_TRUE(Host.Handles.IsHandle(Driver));
  EXPECT_EQ(Images.StartImage(Driver, nullptr, nullptr), EFI_INVALID_PARAMETER)
      << "started once only";
  EXPECT_EQ(Images.UnloadImage(Driver), EFI_UNSUPPORTED) << "it has no unload function";
  // StartImage has already returned, so the driver is loaded but not running, and Exit has no
  // start to return from.
  EXPECT_EQ(Images.Exit(Driver, EFI_SUCCESS, 0, nullptr), EFI_INVALID_PARAMETER)
      << "not the running image";
}

}  // namespace
