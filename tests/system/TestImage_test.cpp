// The host build of the test image: loaded as the platform loads images, it logs through the
// real port routines onto the machine's debug console.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "Uefi/SystemTable.h"
#include "host/vm/Machine.h"

namespace {

using kest::vm::PortAccess;
using kest::vm::PortAccessKind;
using kest::vm::TheMachine;
using Entry = EFI_IMAGE_ENTRY_POINT;

// Each load is a private copy of the file, so every load has globals of its own.
class LoadedImage {
 public:
  LoadedImage() {
    static int Loads = 0;
    // The process id keeps parallel test runs apart and the counter keeps the loads of one process
    // apart. dlopen on a file that is already loaded returns the same handle, with the globals of
    // the earlier load.
    Copy_ = std::filesystem::temp_directory_path() /
            ("KestTestImage-" + std::to_string(getpid()) + "-" + std::to_string(Loads++) + ".so");
    std::filesystem::copy_file(KEST_TEST_IMAGE, Copy_,
                               std::filesystem::copy_options::overwrite_existing);
    // RTLD_NOW resolves undefined functions here, so a missing one gives a null handle that the
    // tests report through dlerror.
    Handle_ = dlopen(Copy_.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  ~LoadedImage() {
    if (Handle_ != nullptr) dlclose(Handle_);
    std::filesystem::remove(Copy_);
  }
  void *Handle() const { return Handle_; }
  Entry EntryPoint() const { return reinterpret_cast<Entry>(dlsym(Handle_, "TestImageMain")); }

 private:
  std::filesystem::path Copy_;
  void *Handle_ = nullptr;
};

TEST(TestImage, ExportsOnlyItsEntry) {
  LoadedImage Image;
  ASSERT_NE(Image.Handle(), nullptr) << dlerror();
  EXPECT_NE(Image.EntryPoint(), nullptr);
  // dlsym looks names up as the symbol table spells them: the two functions are in mangled form,
  // while a variable at global scope keeps its plain name.
  for (const char *Internal : {"_Z8DebugLogjPKcz", "_Z18DebugIoPortPresentv", "mMessages"}) {
    EXPECT_EQ(dlsym(Image.Handle(), Internal), nullptr) << Internal;
  }
}

TEST(TestImage, LogsThroughTheDebugPortAndProbesItOnce) {
  LoadedImage Image;
  ASSERT_NE(Image.EntryPoint(), nullptr) << dlerror();
  EXPECT_EQ(Image.EntryPoint()(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(TheMachine().Debug.Output(),
            "KestTestImage: started\r\nKestTestImage: status Success\r\n");
  // One port read comes before both strings, and the second message does not repeat it. The fourth
  // field of a string access is its length with \r\n: 22 + 2 = 24 and 29 + 2 = 31.
  const std::vector<PortAccess> Expected = {
      {PortAccessKind::In, 0x402, 1, 1, 0xE9},
      {PortAccessKind::OutString, 0x402, 1, 24, 0},
      {PortAccessKind::OutString, 0x402, 1, 31, 0},
  };
  EXPECT_EQ(TheMachine().Ports.Trace(), Expected);
}

TEST(TestImage, WritesNothingWithoutAConsoleAndProbesOncePerLoad) {
  TheMachine().Debug.SetPresent(false);
  for (int Load = 0; Load < 2; Load++) {
    // The second load probes again because its copy starts with fresh globals; clearing the trace
    // leaves only that load's accesses to compare.
    TheMachine().Ports.ClearTrace();
    LoadedImage Image;
    ASSERT_NE(Image.EntryPoint(), nullptr) << dlerror();
    EXPECT_EQ(Image.EntryPoint()(nullptr, nullptr), EFI_SUCCESS);
    const std::vector<PortAccess> Expected = {{PortAccessKind::In, 0x402, 1, 1, 0xFF}};
    EXPECT_EQ(TheMachine().Ports.Trace(), Expected) << "load " << Load;
  }
  EXPECT_EQ(TheMachine().Debug.Output(), "");
}

}  // namespace
