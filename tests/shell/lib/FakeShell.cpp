// The fake shell protocols of the shell library's tests.
#include "tests/shell/lib/FakeShell.h"

#include <cstring>

#include "Guid/FileInfo.h"
#include "Protocol/SimpleFileSystem.h"
#include "Protocol/SimpleTextOut.h"
#include "shell/lib/ShellLib.h"
#include "support/uefi/UefiGlobals.h"

namespace kest::test {

namespace {

// Stands in for the shell with a file tree held in memory, so that the shell library can be tested
// without the real one. The functions in a protocol table get no object, so the shell-level ones
// reach the living FakeShell through this pointer, which its constructor sets and its destructor
// clears; only one may exist at a time. Files_ maps a normalized path to a node, and an open
// handle stores that path and looks the node up on each use. Shell-level file calls go on to the
// handle's own functions. ShellLibTest sets up the console, the services and the fake before it
// binds the library.
FakeShell *gCurrent = nullptr;

// The library keeps the collation protocol it found for the program's lifetime.
text::TextServices gServices;

// Installed without an interface, just so that Image is a real handle before the shell protocols
// are put on it.
constexpr EFI_GUID kImageProtocol = {0x5E11B0B0, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

// Memory for the caller comes from the boot services pool, as it is given back with FreePool. It
// is zeroed, so fields not filled in read as 0 or null.
VOID *HostPool(UINTN Size) {
  VOID *Buffer = nullptr;
  EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, Size, &Buffer), EFI_SUCCESS);
  std::memset(Buffer, 0, Size);
  return Buffer;
}

CHAR16 *HostString(const std::u16string &Text) {
  // One character more than the text, for the terminator: "ab" takes 6 bytes.
  auto *Copy = (CHAR16 *)HostPool((Text.size() + 1) * sizeof(CHAR16));
  std::memcpy(Copy, Text.c_str(), (Text.size() + 1) * sizeof(CHAR16));
  return Copy;
}

// Expects a normalized key, so only the backslash separates: "FS0:\A\B" gives "FS0:\A", and the
// root "FS0:" gives an empty text.
std::u16string Parent(const std::u16string &Key) {
  size_t Slash = Key.rfind(u'\\');
  return Slash == std::u16string::npos ? std::u16string() : Key.substr(0, Slash);
}

std::u16string LastComponent(const std::u16string &Path) {
  // The colon separates too, so "FS0:A.TXT" gives "A.TXT".
  size_t Slash = Path.find_last_of(u"\\:");
  return Slash == std::u16string::npos ? Path : Path.substr(Slash + 1);
}

}  // namespace

struct FakeShell::File {
  // Must stay the first member: a pointer to it is the handle given out, and From casts that
  // straight back to File.
  EFI_FILE_PROTOCOL Protocol;
  FakeShell *Owner;
  enum class Kind { Regular, Console, Nul } Type;
  std::u16string Key;
  UINT64 Position = 0;

  static File *From(VOID *Handle) { return static_cast<File *>(Handle); }
  // Looked up afresh each time, so after the file is deleted a handle gets null and not a stale
  // pointer.
  Node *Target() { return Owner->Find(Key); }
};

struct FakeShellThunks {
  using File = FakeShell::File;

  // Nothing to free: the File object belongs to Handles_ and lives as long as the fake shell.
  [[nodiscard]] static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }
  [[nodiscard]] static EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL *This) {
    File *Handle = File::From(This);
    // Removes the node, not the handle. Other handles on the same path find no file from then on.
    Handle->Owner->Files_.erase(Handle->Key);
    return EFI_SUCCESS;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
    File *Handle = File::From(This);
    FakeShell::Node *Target = Handle->Target();
    // Reading the console or NUL is an immediate end of file, with success and 0 bytes. A regular
    // handle whose file is gone, or is a directory, is an error.
    if (Handle->Type != File::Kind::Regular || Target == nullptr || Target->Directory) {
      *Size = 0;
      return Handle->Type == File::Kind::Regular ? EFI_DEVICE_ERROR : EFI_SUCCESS;
    }
    // A position beyond the end leaves 0 bytes where a plain unsigned subtraction would wrap. With
    // 10 bytes of data, position 8 and a request for 4, 2 are read.
    UINT64 Left =
        Handle->Position < Target->Data.size() ? Target->Data.size() - Handle->Position : 0;
    *Size = std::min<UINT64>(*Size, Left);
    if (*Size != 0) {
      std::memcpy(Buffer, Target->Data.data() + Handle->Position, *Size);
    }
    Handle->Position += *Size;
    return EFI_SUCCESS;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
    File *Handle = File::From(This);
    if (Handle->Type == File::Kind::Console) {
      // The buffer carries a length and no terminator, while OutputString needs one, so the text
      // is copied first.
      std::u16string Text((const CHAR16 *)Buffer, *Size / sizeof(CHAR16));
      return gST->ConOut->OutputString(gST->ConOut, Text.data());
    }
    if (Handle->Type == File::Kind::Nul) {
      // Size is left as it came, so all the bytes count as written.
      return EFI_SUCCESS;
    }
    FakeShell::Node *Target = Handle->Target();
    if (Target == nullptr || Target->Directory) {
      return EFI_DEVICE_ERROR;
    }
    // The file only grows here: writing inside it keeps the rest, and a gap before the position is
    // filled with zeros. With 4 bytes of data, 2 bytes written at position 6 make 8, of which
    // bytes 4 and 5 are 0.
    if (Target->Data.size() < Handle->Position + *Size) {
      Target->Data.resize(Handle->Position + *Size);
    }
    std::memcpy(Target->Data.data() + Handle->Position, Buffer, *Size);
    Handle->Position += *Size;
    return EFI_SUCCESS;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
    *Position = File::From(This)->Position;
    return EFI_SUCCESS;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
    File *Handle = File::From(This);
    FakeShell::Node *Target = Handle->Target();
    // EFI_FILE_POSITION_END is a marker and no offset, so it is turned into the size of the data.
    Handle->Position =
        Position == EFI_FILE_POSITION_END && Target != nullptr ? Target->Data.size() : Position;
    return EFI_SUCCESS;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *, UINTN *Size,
                                                 VOID *Buffer) {
    File *Handle = File::From(This);
    FakeShell::Node *Target = Handle->Target();
    // The console handle has an empty key and so no node to describe.
    if (Target == nullptr) {
      return EFI_UNSUPPORTED;
    }
    // Taken from the key, so the name comes back in upper case: a file added as "note.txt" reports
    // "NOTE.TXT".
    std::u16string Name = LastComponent(Handle->Key);
    UINTN Needed = SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16);
    // Callers learn the size by asking with a buffer that is too small; GetFileInfo relies on this
    // answer.
    if (*Size < Needed) {
      *Size = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    auto *Info = (EFI_FILE_INFO *)Buffer;
    std::memset(Info, 0, Needed);
    Info->Size = Needed;
    Info->FileSize = Target->Data.size();
    // The directory bit is worked out from the node and is not stored in Attribute. SetInfo masks
    // it out for the same reason, so a file cannot be turned into a directory.
    Info->Attribute = Target->Attribute | (Target->Directory ? EFI_FILE_DIRECTORY : 0);
    std::memcpy(Info->FileName, Name.c_str(), (Name.size() + 1) * sizeof(CHAR16));
    *Size = Needed;
    return EFI_SUCCESS;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *, UINTN,
                                                 VOID *Buffer) {
    FakeShell::Node *Target = File::From(This)->Target();
    if (Target == nullptr) {
      return EFI_DEVICE_ERROR;
    }
    Target->Attribute = ((EFI_FILE_INFO *)Buffer)->Attribute & ~EFI_FILE_DIRECTORY;
    return EFI_SUCCESS;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }

  static EFI_FILE_PROTOCOL *FileOf(SHELL_FILE_HANDLE Handle) { return (EFI_FILE_PROTOCOL *)Handle; }

  static const CHAR16 *EFIAPI GetEnv(const CHAR16 *Name) {
    auto Found = gCurrent->Environment.find(Name);
    // Points into the map's own string: the caller must not free it, and it is good only until
    // that variable changes.
    return Found == gCurrent->Environment.end() ? nullptr : Found->second.c_str();
  }
  static const CHAR16 *EFIAPI GetCurDir(const CHAR16 *Map) {
    // No map means the current directory as such, which the fake keeps in the variable "cwd".
    if (Map == nullptr) {
      return GetEnv(u"cwd");
    }
    auto Found = gCurrent->CurrentDirectories.find(FakeShell::Key(Map));
    return Found == gCurrent->CurrentDirectories.end() ? nullptr : Found->second.c_str();
  }
  static const EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetDevicePathFromMap(const CHAR16 *Map) {
    // A bare end node of 4 bytes, shared by all known maps. It tells only that the map exists.
    static const EFI_DEVICE_PATH_PROTOCOL End = {0x7F, 0xFF, {4, 0}};
    return gCurrent->MapNames.count(FakeShell::Key(Map)) != 0 ? &End : nullptr;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI OpenFileByName(const CHAR16 *Name,
                                                        SHELL_FILE_HANDLE *Handle, UINT64 Mode) {
    return gCurrent->Open(Name, Mode, false, Handle);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI CreateFile(const CHAR16 *Name, UINT64 Attributes,
                                                    SHELL_FILE_HANDLE *Handle) {
    // Of the attributes only the directory bit matters; the file is opened for reading and writing
    // in either case.
    return gCurrent->Open(Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                          (Attributes & EFI_FILE_DIRECTORY) != 0, Handle);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI CloseFile(SHELL_FILE_HANDLE Handle) {
    // Like the calls after it, this goes through the handle's own table, so it also works for an
    // EFI_FILE_PROTOCOL that is not a File.
    return FileOf(Handle)->Close(FileOf(Handle));
  }
  [[nodiscard]] static EFI_STATUS EFIAPI DeleteFile(SHELL_FILE_HANDLE Handle) {
    return FileOf(Handle)->Delete(FileOf(Handle));
  }
  [[nodiscard]] static EFI_STATUS EFIAPI ReadFile(SHELL_FILE_HANDLE Handle, UINTN *Size,
                                                  VOID *Buffer) {
    return FileOf(Handle)->Read(FileOf(Handle), Size, Buffer);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI WriteFile(SHELL_FILE_HANDLE Handle, UINTN *Size,
                                                   VOID *Buffer) {
    return FileOf(Handle)->Write(FileOf(Handle), Size, Buffer);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI GetFilePosition(SHELL_FILE_HANDLE Handle,
                                                         UINT64 *Position) {
    return FileOf(Handle)->GetPosition(FileOf(Handle), Position);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI SetFilePosition(SHELL_FILE_HANDLE Handle,
                                                         UINT64 Position) {
    return FileOf(Handle)->SetPosition(FileOf(Handle), Position);
  }
  static EFI_FILE_INFO *EFIAPI GetFileInfo(SHELL_FILE_HANDLE Handle) {
    UINTN Size = 0;
    EFI_GUID Guid = gEfiFileInfoGuid;
    // The first call passes no buffer to learn the size. An answer other than EFI_BUFFER_TOO_SMALL
    // means there is no information, and the result is null; otherwise the caller frees the block.
    if (FileOf(Handle)->GetInfo(FileOf(Handle), &Guid, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return nullptr;
    }
    auto *Info = (EFI_FILE_INFO *)HostPool(Size);
    EXPECT_EQ(FileOf(Handle)->GetInfo(FileOf(Handle), &Guid, &Size, Info), EFI_SUCCESS);
    return Info;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI SetFileInfo(SHELL_FILE_HANDLE Handle,
                                                     const EFI_FILE_INFO *Info) {
    EFI_GUID Guid = gEfiFileInfoGuid;
    return FileOf(Handle)->SetInfo(FileOf(Handle), &Guid, Info->Size, (VOID *)Info);
  }
  [[nodiscard]] static EFI_STATUS EFIAPI GetFileSize(SHELL_FILE_HANDLE Handle, UINT64 *Size) {
    EFI_FILE_INFO *Info = GetFileInfo(Handle);
    if (Info == nullptr) {
      return EFI_DEVICE_ERROR;
    }
    *Size = Info->FileSize;
    (VOID) gBS->FreePool(Info);
    return EFI_SUCCESS;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI FlushFile(SHELL_FILE_HANDLE) { return EFI_SUCCESS; }

  // Wildcards only in the last component.
  [[nodiscard]] static EFI_STATUS EFIAPI OpenFileList(CHAR16 *Path, UINT64 Mode,
                                                      EFI_SHELL_FILE_INFO **List) {
    // Both the pattern and the stored keys are normalized to upper case, so matching disregards
    // case.
    std::u16string Pattern = FakeShell::Key(Path);
    std::u16string Directory = Parent(Pattern);
    std::u16string NamePattern = LastComponent(Pattern);
    bool Added = false;
    for (auto &[Key, Node] : gCurrent->Files_) {
      // The parents must be equal, so only direct children of the directory can match and never
      // files further down.
      if (Parent(Key) != Directory || !text::MetaiMatch(LastComponent(Key), NamePattern)) {
        continue;
      }
      auto *Entry = (EFI_SHELL_FILE_INFO *)HostPool(sizeof(EFI_SHELL_FILE_INFO));
      Entry->FullName = HostString(Node.Name);
      Entry->FileName = HostString(LastComponent(Node.Name));
      // Goes through Open, so each match also adds an entry to OpenRequests. The node exists, so
      // the map being walked is not changed.
      EXPECT_EQ(gCurrent->Open(Node.Name, Mode, false, &Entry->Handle), EFI_SUCCESS);
      Entry->Info = GetFileInfo(Entry->Handle);
      Entry->Status = EFI_SUCCESS;
      // *List must already be a valid list head; matches are added behind what it holds.
      InsertTailOf(&(*List)->Link, &Entry->Link);
      Added = true;
    }
    return Added ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI RemoveDupInFileList(EFI_SHELL_FILE_INFO **List) {
    return List == nullptr || *List == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  }
  [[nodiscard]] static EFI_STATUS EFIAPI FreeFileList(EFI_SHELL_FILE_INFO **List) {
    if (List == nullptr || *List == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    LIST_LINK *Head = &(*List)->Link;
    while (Head->ForwardLink != Head) {
      // The cast works because Link is the first member of EFI_SHELL_FILE_INFO. The entry is
      // unlinked before it is freed, and the loop ends when the head points to itself.
      auto *Entry = (EFI_SHELL_FILE_INFO *)Head->ForwardLink;
      Head->ForwardLink = Entry->Link.ForwardLink;
      Entry->Link.ForwardLink->BackLink = Head;
      (VOID) gBS->FreePool((VOID *)Entry->FullName);
      (VOID) gBS->FreePool((VOID *)Entry->FileName);
      if (Entry->Info != nullptr) {
        (VOID) gBS->FreePool(Entry->Info);
      }
      (VOID) gBS->FreePool(Entry);
    }
    (VOID) gBS->FreePool(*List);
    *List = nullptr;
    return EFI_SUCCESS;
  }
  static VOID EFIAPI EnablePageBreak() { gCurrent->PageBreaksEnabled++; }
  [[nodiscard]] static EFI_STATUS EFIAPI GetHelpText(const CHAR16 *Command, const CHAR16 *,
                                                     CHAR16 **Text) {
    // Found by the exact name of the command; the section argument is ignored. The text returned
    // is a copy for the caller to free.
    auto Found = gCurrent->HelpTexts.find(Command);
    if (Found == gCurrent->HelpTexts.end()) {
      return EFI_NOT_FOUND;
    }
    *Text = HostString(Found->second);
    return EFI_SUCCESS;
  }

  static void InsertTailOf(LIST_LINK *Head, LIST_LINK *Entry) {
    Entry->ForwardLink = Head;
    Entry->BackLink = Head->BackLink;
    // Uses the old last entry, so it has to run before the head's BackLink is overwritten. In an
    // empty list that entry is the head itself.
    Head->BackLink->ForwardLink = Entry;
    Head->BackLink = Entry;
  }
};

FakeShell::FakeShell(dxe::Platform &Host, EFI_HANDLE Image) {
  gCurrent = this;
  using T = FakeShellThunks;
  Protocol.GetEnv = T::GetEnv;
  Protocol.GetCurDir = T::GetCurDir;
  Protocol.GetDevicePathFromMap = T::GetDevicePathFromMap;
  Protocol.OpenFileList = T::OpenFileList;
  Protocol.FreeFileList = T::FreeFileList;
  Protocol.RemoveDupInFileList = T::RemoveDupInFileList;
  Protocol.EnablePageBreak = T::EnablePageBreak;
  Protocol.GetFileInfo = T::GetFileInfo;
  Protocol.SetFileInfo = T::SetFileInfo;
  Protocol.OpenFileByName = T::OpenFileByName;
  Protocol.CloseFile = T::CloseFile;
  Protocol.CreateFile = T::CreateFile;
  Protocol.ReadFile = T::ReadFile;
  Protocol.WriteFile = T::WriteFile;
  Protocol.DeleteFile = T::DeleteFile;
  Protocol.GetFilePosition = T::GetFilePosition;
  Protocol.SetFilePosition = T::SetFilePosition;
  Protocol.FlushFile = T::FlushFile;
  Protocol.GetFileSize = T::GetFileSize;
  Protocol.GetHelpText = T::GetHelpText;
  Protocol.MajorVersion = EFI_SHELL_MAJOR_VERSION;
  Protocol.MinorVersion = EFI_SHELL_MINOR_VERSION;
  // Without a notify function the event is just a flag for tests to signal and the library to
  // check.
  EXPECT_EQ(Host.BootServices()->CreateEvent(0, TPL_APPLICATION, nullptr, nullptr,
                                             &Protocol.ExecutionBreak),
            EFI_SUCCESS);
  Parameters.StdOut = ConsoleHandle();
  // The addresses of Protocol and Parameters are published here, so the object must not move
  // afterwards; ShellLibTest holds it by pointer.
  EXPECT_EQ(Host.Handles.InstallProtocolInterface(&Image, &gEfiShellProtocolGuid,
                                                  EFI_NATIVE_INTERFACE, &Protocol),
            EFI_SUCCESS);
  EXPECT_EQ(Host.Handles.InstallProtocolInterface(&Image, &gEfiShellParametersProtocolGuid,
                                                  EFI_NATIVE_INTERFACE, &Parameters),
            EFI_SUCCESS);
}

FakeShell::~FakeShell() { gCurrent = nullptr; }

// Valid only while a FakeShell exists.
FakeShell &FakeShell::Current() { return *gCurrent; }

std::u16string FakeShell::Key(const std::u16string &Path) {
  std::u16string Key;
  // Doubled separators count once, as the shell's own paths do.
  for (CHAR16 Char : Path) {
    // Slashes and case are evened out: "fs0:/dir//a.txt" becomes "FS0:\DIR\A.TXT".
    CHAR16 Upper = Char == u'/' ? u'\\' : text::ToUpper(Char);
    if (Upper != u'\\' || Key.empty() || Key.back() != u'\\') {
      Key += Upper;
    }
  }
  // Without this "FS0:\" and "FS0:" would be two keys, and Parent of "FS0:\A.TXT" would not find
  // the root.
  while (!Key.empty() && Key.back() == u'\\') {
    Key.pop_back();
  }
  return Key;
}

void FakeShell::AddDirectory(const std::u16string &Path) {
  Node &Added = Files_[Key(Path)];
  Added.Directory = true;
  Added.Name = Path;
  // A key with no backslash is a root such as "FS0:", so it becomes a map name as well.
  if (Key(Path).find(u'\\') == std::u16string::npos) {
    MapNames.insert(Key(Path));
  }
}

void FakeShell::AddFile(const std::u16string &Path, const std::vector<UINT8> &Data) {
  // Adding a path again reuses its node: the data is replaced, the attributes stay. The parent
  // directory is not checked.
  Node &Added = Files_[Key(Path)];
  Added.Data = Data;
  Added.Name = Path;
}

FakeShell::Node *FakeShell::Find(const std::u16string &Path) {
  auto Found = Files_.find(Key(Path));
  return Found == Files_.end() ? nullptr : &Found->second;
}

FakeShell::File *FakeShell::NewHandle(const std::u16string &Path, bool Console) {
  // The object starts zeroed, so protocol entries that are not set below are null.
  auto Handle = std::make_unique<File>();
  Handle->Protocol.Revision = EFI_FILE_PROTOCOL_REVISION;
  Handle->Protocol.Close = FakeShellThunks::Close;
  Handle->Protocol.Delete = FakeShellThunks::Delete;
  Handle->Protocol.Read = FakeShellThunks::Read;
  Handle->Protocol.Write = FakeShellThunks::Write;
  Handle->Protocol.GetPosition = FakeShellThunks::GetPosition;
  Handle->Protocol.SetPosition = FakeShellThunks::SetPosition;
  Handle->Protocol.GetInfo = FakeShellThunks::GetInfo;
  Handle->Protocol.SetInfo = FakeShellThunks::SetInfo;
  Handle->Protocol.Flush = FakeShellThunks::Flush;
  Handle->Owner = this;
  // The whole key has to match, so "FS0:\NUL" is a regular file.
  bool Nul = Key(Path) == u"NUL" || Key(Path) == u"NULL";
  Handle->Type = Console ? File::Kind::Console : Nul ? File::Kind::Nul : File::Kind::Regular;
  Handle->Key = Key(Path);
  // Handles_ owns the object. The pointer returned stays good when the container grows, as only
  // the owning pointers move.
  Handles_.push_back(std::move(Handle));
  return Handles_.back().get();
}

SHELL_FILE_HANDLE FakeShell::ConsoleHandle() {
  // Made once, so repeated calls return the same handle.
  if (Console_ == nullptr) {
    Console_ = NewHandle(u"", true);
  }
  return Console_;
}

SHELL_FILE_HANDLE FakeShell::OpenForTest(const std::u16string &Path) {
  // Goes round Open, so the tests' own handles do not show up in OpenRequests.
  if (!Exists(Path)) {
    AddFile(Path, {});
  }
  return NewHandle(Path, false);
}

EFI_STATUS FakeShell::Open(const std::u16string &Name, UINT64 OpenMode, bool Directory,
                           SHELL_FILE_HANDLE *Handle) {
  // Noted before the checks, so opens that fail and opens of NUL are in the list too.
  OpenRequests.push_back(Name);
  std::u16string FileKey = Key(Name);
  if (FileKey == u"NUL" || FileKey == u"NULL") {
    *Handle = NewHandle(Name, false);
    return EFI_SUCCESS;
  }
  Node *Existing = Find(Name);
  // An existing node is opened as it is, even with the create bit; Directory matters only for a
  // new one.
  if (Existing == nullptr) {
    // Missing parents are never made.
    Node *Up = Find(Parent(FileKey));
    // Creating "FS0:\A\B.TXT" needs the create bit and a directory node "FS0:\A".
    if ((OpenMode & EFI_FILE_MODE_CREATE) == 0 || Up == nullptr || !Up->Directory) {
      return EFI_NOT_FOUND;
    }
    Node &Made = Files_[FileKey];
    Made.Directory = Directory;
    Made.Name = Name;
  }
  *Handle = NewHandle(Name, false);
  return EFI_SUCCESS;
}

void FakeShell::SetArguments(const std::vector<std::u16string> &Words) {
  // Argv_ points into these strings, so they are copied into a member that outlives the call. The
  // old pointers are dropped, since the assignment may free what they pointed to.
  Words_ = Words;
  Argv_.clear();
  for (std::u16string &Word : Words_) {
    Argv_.push_back(Word.data());
  }
  Parameters.Argv = Argv_.data();
  Parameters.Argc = Argv_.size();
}

ShellLibTest::ShellLibTest() {
  // The order counts: the console, the text services and the Image handle come first, then the
  // fake shell is installed on that handle, and the library is started last because it looks for
  // all of these.
  EXPECT_EQ(console::InstallConsole(Host, Console.Output(), Console.Input(), &ConsoleHandle),
            EFI_SUCCESS);
  EFI_HANDLE Services = nullptr;
  EXPECT_EQ(gServices.Install(Host, &Services), EFI_SUCCESS);
  EXPECT_EQ(
      Host.Handles.InstallProtocolInterface(&Image, &kImageProtocol, EFI_NATIVE_INTERFACE, nullptr),
      EFI_SUCCESS);
  UefiImageInitialize(Image, Host.SystemTable());
  Shell = std::make_unique<FakeShell>(Host, Image);
  // The bound pointers of a test before would otherwise survive a failed close.
  ShellLibConstructor();
  EXPECT_EQ(ShellLibraryInit(), EFI_SUCCESS);
}

// The body runs before the members are destroyed, so the protocols still exist when the library
// lets go of them.
ShellLibTest::~ShellLibTest() { (VOID) ShellLibraryRelease(Image); }

std::u16string ShellLibTest::ScreenRow(UINTN Row) const {
  std::u16string Text = Console.Row(Row);
  // A blank row finds no such character, and npos + 1 wraps to 0, so the whole row is erased.
  Text.erase(Text.find_last_not_of(u' ') + 1);
  return Text;
}

}  // namespace kest::test
