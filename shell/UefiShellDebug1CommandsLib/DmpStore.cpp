// dmpstore: shows, deletes, saves to a file or loads from one every variable that matches a
// name pattern and a vendor GUID. The file is a plain sequence of self-checking records.
#include "Guid/FileInfo.h"
#include "Guid/GlobalVariable.h"
#include "Protocol/SimpleFileSystem.h"
#include "Protocol/UnicodeCollation.h"
#include "UefiShellDebug1CommandsLibStrings.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Command.h"
#include "shell/UefiShellDebug1CommandsLib/Debug1Pool.h"
#include "shell/UefiShellDebug1CommandsLib/FileReplace.h"
#include "shell/UefiShellDebug1CommandsLib/VariableGuidOption.h"
#include "shell/lib/ShellCommandLib.h"
#include "shell/lib/ShellLib.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/base/memory/Unaligned.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

// Applies one action to the variables that match a name pattern and a vendor GUID. RunDmpstore
// settles the options into a DMPSTORE_WALK and takes one of two paths. WalkVariablesReverse
// enumerates the firmware's variables and shows, deletes or collects each match, and for a save
// the collected records are written to the file after the walk. LoadVariables goes the other way,
// verifying every record of a file before setting the matching ones. Both paths test with Matches
// and set Found, which decides at the end whether "not found" is reported.
constexpr const CHAR16 *kCommand = u"dmpstore";

constexpr OPTION_TABLE_ENTRY kOptions[] = {
    {u"-d", OptionFlag},     {u"-l", OptionValue},  {u"-s", OptionValue}, {u"-all", OptionFlag},
    {u"-guid", OptionValue}, {u"-sfo", OptionFlag}, {nullptr, OptionEnd}};

// NameSize, DataSize, Guid, Attributes and Crc32 around the name and data.
constexpr UINT64 kRecordOverhead = 32;

// Show, Delete and Save select what WalkVariablesReverse does with a match. Load goes through
// LoadVariables and does not use that walk.
enum class DMPSTORE_MODE { Show, Delete, Save, Load };

// The state of one run, handed by pointer through the whole recursion. Pattern and Filter are
// borrowed, while Records belongs to the run and is freed by RunDmpstore.
struct DMPSTORE_WALK {
  DMPSTORE_MODE Mode;
  BOOLEAN Sfo;
  const CHAR16 *Pattern;   // NULL: every name
  const EFI_GUID *Filter;  // NULL: every vendor
  // Set at a match before the variable is read or written, so a variable that matched but failed
  // is not reported as missing.
  BOOLEAN Found;
  // Save: the records collected so far.
  UINT8 *Records;
  // Bytes in use, never more than RecordsRoom, the bytes allocated.
  UINTN RecordsSize;
  UINTN RecordsRoom;
};

// "NV+RT+BS" and so on, in new pool memory; "Invalid" for no known bit.
CHAR16 *VariableAttributeText(UINT32 Attributes) {
  // Counts the terminator. Append writes no further than index 62 of the zeroed buffer, so the
  // text stays terminated.
  constexpr UINTN kRoom = 64;
  auto *Text = (CHAR16 *)AllocateZeroedPool(kRoom * sizeof(CHAR16));
  if (Text == nullptr) {
    return nullptr;
  }
  auto Append = [&](const CHAR16 *Part) {
    UINTN Length = StrLen(Text);
    for (UINTN Index = 0; Part[Index] != u'\0' && Length + Index + 1 < kRoom; Index++) {
      Text[Length + Index] = Part[Index];
    }
  };
  if ((Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) {
    Append(u"+NV");
  }
  // Runtime access goes together with boot-service access in UEFI, so this bit prints both and the
  // boot-service bit is tested only without it.
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0) {
    Append(u"+RT+BS");
  } else if ((Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) != 0) {
    Append(u"+BS");
  }
  if ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0) {
    Append(u"+HR");
  }
  if ((Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0) {
    Append(u"+AW");
  }
  if ((Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0) {
    Append(u"+AT");
  }
  if (Text[0] == u'\0') {
    Append(u"Invalid");
  } else {
    // Drops the leading plus, so "+NV+BS" becomes "NV+BS". StrSize includes the terminator, which
    // moves along, and CopyMem copes with the overlap.
    CopyMem(Text, Text + 1, StrSize(Text + 1));
  }
  return Text;
}

// The vendor is compared first, which spares the pattern match for foreign variables. MetaiMatch
// ignores case and understands wildcards. It needs the collation protocol, which CmdDmpstore
// requests through the TRUE it passes to Debug1CommandStart.
BOOLEAN Matches(const DMPSTORE_WALK &Walk, const CHAR16 *Name, const EFI_GUID *Guid) {
  if (Walk.Filter != nullptr && !CompareGuid(Walk.Filter, Guid)) {
    return FALSE;
  }
  return Walk.Pattern == nullptr ||
         ShellCommandUnicodeCollation()->MetaiMatch(ShellCommandUnicodeCollation(), (CHAR16 *)Name,
                                                    (CHAR16 *)Walk.Pattern);
}

// Saving and loading both sum through this function, so a stored CRC and its check are computed
// alike.
UINT32 Crc32Of(const VOID *Data, UINTN Size) {
  UINT32 Crc = 0;
  (VOID) gBS->CalculateCrc32(Data, Size, &Crc);
  return Crc;
}

VOID ShowVariable(const DMPSTORE_WALK &Walk, const CHAR16 *Name, const EFI_GUID *Guid,
                  UINT32 Attributes, const UINT8 *Data, UINTN Size, const CHAR16 *AttributeText) {
  if (Walk.Sfo) {
    // Two digits for each byte plus the terminator, which the zeroed memory supplies: 3 data bytes
    // take 7 characters.
    auto *Hex = (CHAR16 *)AllocateZeroedPool((2 * Size + 1) * sizeof(CHAR16));
    if (Hex != nullptr) {
      constexpr CHAR16 kDigits[] = u"0123456789abcdef";
      for (UINTN Index = 0; Index < Size; Index++) {
        // The high half comes first, so 0x4F prints as "4f".
        Hex[2 * Index] = kDigits[Data[Index] >> 4];
        Hex[2 * Index + 1] = kDigits[Data[Index] & 0xF];
      }
      Debug1Say(STR_DMPSTORE_VAR_SFO, Name, Guid, (int)Attributes, (int)Size, Hex);
      Debug1FreePool(Hex);
    }
    return;
  }
  const CHAR16 *GuidName = nullptr;
  // A GUID the shell knows is shown by name and any other as a GUID. The messages differ because
  // one takes a string and the other a GUID pointer.
  if (!EFI_ERROR(gEfiShellProtocol->GetGuidName(Guid, &GuidName)) && GuidName != nullptr) {
    Debug1Say(STR_DMPSTORE_HEADER_LINE2, AttributeText, GuidName, Name, (int)Size);
  } else {
    Debug1Say(STR_DMPSTORE_HEADER_LINE, AttributeText, Guid, Name, (int)Size);
  }
  PrintHexDump(2, 0, Size, Data);
}

// Appends one record to the walk's buffer.
[[nodiscard]] EFI_STATUS AppendRecord(DMPSTORE_WALK *Walk, const CHAR16 *Name, const EFI_GUID *Guid,
                                      UINT32 Attributes, const UINT8 *Data, UINTN Size) {
  UINTN NameSize = StrSize(Name);
  // NameSize includes the terminator: a one-letter name with one data byte takes 4 + 1 + 32 = 37
  // bytes.
  UINTN RecordSize = NameSize + Size + (UINTN)kRecordOverhead;
  if (Walk->RecordsSize + RecordSize > Walk->RecordsRoom) {
    // Doubling keeps copies rare. From no room, a 100-byte record allocates 200 bytes; a second
    // one of 150 does not fit beside it and allocates 2 * (200 + 150) = 700.
    UINTN Room = 2 * (Walk->RecordsRoom + RecordSize);
    auto *Grown = (UINT8 *)AllocateZeroedPool(Room);
    if (Grown == nullptr) {
      // The old buffer stays in Walk with its records, and RunDmpstore frees it.
      return EFI_OUT_OF_RESOURCES;
    }
    if (Walk->Records != nullptr) {
      CopyMem(Grown, Walk->Records, Walk->RecordsSize);
      Debug1FreePool(Walk->Records);
    }
    Walk->Records = Grown;
    Walk->RecordsRoom = Room;
  }
  UINT8 *Record = Walk->Records + Walk->RecordsSize;
  // For a name of n bytes, the sizes stand at 0 and 4, the name at 8, the GUID at 8 + n, the
  // attributes at 24 + n, the data at 28 + n and the CRC right after the data. Nothing is padded,
  // hence the unaligned writes. LoadVariables reads the same offsets, so the two must change
  // together.
  UnalignedWrite32(Record, (UINT32)NameSize);
  UnalignedWrite32(Record + 4, (UINT32)Size);
  CopyMem(Record + 8, Name, NameSize);
  CopyMem(Record + 8 + NameSize, Guid, sizeof(EFI_GUID));
  UnalignedWrite32(Record + 24 + NameSize, Attributes);
  CopyMem(Record + 28 + NameSize, Data, Size);
  // Covers all that precedes it, the two sizes included, which is the record's length less 4.
  UnalignedWrite32(Record + 28 + NameSize + Size, Crc32Of(Record, 28 + NameSize + Size));
  Walk->RecordsSize += RecordSize;
  return EFI_SUCCESS;
}

// Only two errors keep their meaning. The rest, such as EFI_OUT_OF_RESOURCES from AppendRecord,
// become SHELL_NOT_READY.
SHELL_STATUS StatusOfLevel(EFI_STATUS Status) {
  return Status == EFI_DEVICE_ERROR         ? SHELL_DEVICE_ERROR
         : Status == EFI_SECURITY_VIOLATION ? SHELL_SECURITY_VIOLATION
                                            : SHELL_NOT_READY;
}

// One variable and, before it, every one enumerated after it: the last enumerated is handled
// first.
SHELL_STATUS WalkVariablesReverse(DMPSTORE_WALK *Walk, const CHAR16 *PreviousName,
                                  const EFI_GUID *PreviousGuid) {
  // Tested on the way down, and again after the recursive call, so a break stops both the
  // enumeration and the handling.
  if (ShellBreakRequested()) {
    return SHELL_ABORTED;
  }
  // GetNextVariableName reads the previous name from the buffer in which it returns the next one.
  // An empty string starts the enumeration, so the first call gets a single zeroed CHAR16.
  UINTN NameSize = PreviousName == nullptr ? sizeof(CHAR16) : StrSize(PreviousName);
  auto *Name = (CHAR16 *)AllocateZeroedPool(NameSize);
  if (Name == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  EFI_GUID Guid = PreviousGuid == nullptr ? EFI_GUID{} : *PreviousGuid;
  if (PreviousName != nullptr) {
    CopyMem(Name, PreviousName, NameSize);
  }
  UINTN Size = NameSize;
  EFI_STATUS Status = gRT->GetNextVariableName(&Size, Name, &Guid);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Debug1FreePool(Name);
    Name = (CHAR16 *)AllocateZeroedPool(Size);
    if (Name == nullptr) {
      return SHELL_OUT_OF_RESOURCES;
    }
    if (PreviousName != nullptr) {
      CopyMem(Name, PreviousName, NameSize);
    }
    // The retry must continue from the same pair of name and GUID, so the GUID is restored too in
    // case the first call changed it.
    Guid = PreviousGuid == nullptr ? EFI_GUID{} : *PreviousGuid;
    Status = gRT->GetNextVariableName(&Size, Name, &Guid);
  }
  // The enumeration is at its end. The recursion turns back here, and the variables are handled as
  // the calls return.
  if (Status == EFI_NOT_FOUND) {
    Debug1FreePool(Name);
    return SHELL_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    Debug1FreePool(Name);
    return SHELL_DEVICE_ERROR;
  }
  // Descends before handling this variable: A, B and C are enumerated in that order and handled as
  // C, B, A. A variable is therefore deleted only after the enumeration has moved past it, and
  // GetNextVariableName is never asked to continue from a deleted name.
  SHELL_STATUS Result = WalkVariablesReverse(Walk, Name, &Guid);
  // An abort skips the handling at every level above. Other failures stay in Result, and this
  // variable is still handled.
  if (Result == SHELL_ABORTED || ShellBreakRequested()) {
    Debug1FreePool(Name);
    return SHELL_ABORTED;
  }
  if (!Matches(*Walk, Name, &Guid)) {
    Debug1FreePool(Name);
    return Result;
  }
  Walk->Found = TRUE;
  UINT32 Attributes = 0;
  UINTN DataSize = 0;
  UINT8 *Data = nullptr;
  // With no room given, this call only asks for the size, and EFI_BUFFER_TOO_SMALL is the expected
  // answer.
  Status = gRT->GetVariable(Name, &Guid, &Attributes, &DataSize, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // Asking for at least one byte means that a null pointer can only stand for a lack of memory.
    Data = (UINT8 *)AllocateZeroedPool(DataSize == 0 ? 1 : DataSize);
    Status = Data == nullptr ? EFI_OUT_OF_RESOURCES
                             : gRT->GetVariable(Name, &Guid, &Attributes, &DataSize, Data);
  }
  CHAR16 *AttributeText = EFI_ERROR(Status) ? nullptr : VariableAttributeText(Attributes);
  if (!EFI_ERROR(Status) && AttributeText == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  if (!EFI_ERROR(Status)) {
    switch (Walk->Mode) {
      case DMPSTORE_MODE::Show:
        ShowVariable(*Walk, Name, &Guid, Attributes, Data, DataSize, AttributeText);
        break;
      case DMPSTORE_MODE::Delete:
        // A data size of 0 is how UEFI deletes a variable. The attributes just read are passed
        // back with it.
        Status = gRT->SetVariable(Name, &Guid, Attributes, 0, nullptr);
        // The ordinary line carries the status and so reports failures too, whereas the -sfo
        // output gets a row only for a variable that is gone.
        if (!Walk->Sfo) {
          Debug1Say(STR_DMPSTORE_DELETE_LINE, &Guid, Name, Status);
        } else if (!EFI_ERROR(Status)) {
          Debug1Say(STR_DMPSTORE_DELETE_LINE_SFO, Name, &Guid);
        }
        break;
      case DMPSTORE_MODE::Save:
        Debug1Say(STR_DMPSTORE_HEADER_LINE, AttributeText, &Guid, Name, (int)DataSize);
        Status = AppendRecord(Walk, Name, &Guid, Attributes, Data, DataSize);
        break;
      case DMPSTORE_MODE::Load:
        break;
    }
  }
  // The text and the data may still be null here, which Debug1FreePool accepts. In the return
  // below, this variable's own error takes precedence over the one from deeper levels.
  Debug1FreePool(AttributeText);
  Debug1FreePool(Data);
  Debug1FreePool(Name);
  // A variable that could not be deleted fails the command too.
  return EFI_ERROR(Status) ? StatusOfLevel(Status) : Result;
}

// A loaded record: name and data point into the file's buffer.
struct LOADED_RECORD {
  const CHAR16 *Name;
  EFI_GUID Guid;
  UINT32 Attributes;
  UINT32 DataSize;
  const UINT8 *Data;
};

// Checks every record of the file before any is set: a damaged file sets nothing.
SHELL_STATUS LoadVariables(DMPSTORE_WALK *Walk, const UINT8 *File, UINT64 FileSize) {
  UINTN Count = 0;
  UINT64 Position = 0;
  BOOLEAN Bad = FALSE;
  // First pass: every record's sizes against what is left of the file, in 64 bits, then its CRC.
  while (Position < FileSize) {
    if (FileSize - Position < kRecordOverhead) {
      Bad = TRUE;
      break;
    }
    UINT64 NameSize = UnalignedRead32(File + Position);
    UINT64 DataSize = UnalignedRead32(File + Position + 4);
    // Sizes of 0xFFFFFFFF and 1 add up to 0x100000020 here. In 32 bits the sum would wrap to 0x20
    // and could pass the test against the rest of the file.
    UINT64 RecordSize = NameSize + DataSize + kRecordOverhead;
    // A name holds at least its terminator and whole CHAR16 units, so sizes of 0 and odd sizes are
    // refused.
    if (RecordSize > FileSize - Position || NameSize < sizeof(CHAR16) || NameSize % 2 != 0) {
      Bad = TRUE;
      break;
    }
    const UINT8 *Record = File + Position;
    const UINT8 *NameBytes = Record + 8;
    // The last unit of the name must be zero, because the second pass uses it as a string. The
    // record's final 4 bytes hold the CRC of everything before them.
    if (UnalignedRead16(NameBytes + NameSize - 2) != 0 ||
        Crc32Of(Record, (UINTN)(RecordSize - 4)) != UnalignedRead32(Record + RecordSize - 4)) {
      Bad = TRUE;
      break;
    }
    // A record that passed is at least 34 bytes long and ends within the file, so the loop
    // advances and cannot step past the end.
    Position += RecordSize;
    Count++;
  }
  // An empty file passes with no records. Found then stays FALSE, and RunDmpstore reports that
  // nothing was found.
  if (Bad || Position != FileSize) {
    Debug1Say(STR_DMPSTORE_LOAD_BAD_FILE, kCommand);
    return SHELL_VOLUME_CORRUPTED;
  }
  // Second pass: set them in file order. Names are copied out: the file's bytes need not be
  // aligned for CHAR16.
  Position = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINT8 *Record = File + Position;
    // The sizes are used without new checks, because the first pass has accepted these same bytes.
    UINT32 NameSize = UnalignedRead32(Record);
    UINT32 DataSize = UnalignedRead32(Record + 4);
    auto *Name = (CHAR16 *)AllocatePoolCopy(NameSize, Record + 8);
    if (Name == nullptr) {
      Debug1Say(STR_GEN_OUT_MEM, kCommand);
      return SHELL_OUT_OF_RESOURCES;
    }
    EFI_GUID Guid;
    CopyMem(&Guid, Record + 8 + NameSize, sizeof(Guid));
    UINT32 Attributes = UnalignedRead32(Record + 24 + NameSize);
    const UINT8 *Data = Record + 28 + NameSize;
    // Pattern and GUID limit a load as well: a record that does not match is stepped over.
    if (Matches(*Walk, Name, &Guid)) {
      CHAR16 *AttributeText = VariableAttributeText(Attributes);
      // Lack of memory for the attribute text costs only that part of the line, and the variable
      // is set all the same.
      Debug1Say(STR_DMPSTORE_HEADER_LINE, AttributeText == nullptr ? u"" : AttributeText, &Guid,
                Name, (int)DataSize);
      Debug1FreePool(AttributeText);
      Walk->Found = TRUE;
      EFI_STATUS Status = gRT->SetVariable(Name, &Guid, Attributes, DataSize, (VOID *)Data);
      // A variable the firmware refuses is reported and the loop goes on, so this function's
      // status tells of the file and memory, not of single variables.
      if (EFI_ERROR(Status)) {
        Debug1Say(STR_DMPSTORE_LOAD_GEN_FAIL, kCommand, Name, Status);
      }
    }
    Debug1FreePool(Name);
    Position += NameSize + DataSize + kRecordOverhead;
  }
  return SHELL_SUCCESS;
}

// The whole file in new pool memory.
SHELL_STATUS ReadWholeFile(const CHAR16 *FileName, UINT8 **Data, UINT64 *Size) {
  *Data = nullptr;
  SHELL_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(ShellFileOpenByName(FileName, &File, EFI_FILE_MODE_READ, 0))) {
    Debug1Say(STR_GEN_FILE_OPEN_FAIL, kCommand, FileName);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_FILE_INFO *Info = ShellFileGetInfo(File);
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (Info == nullptr) {
    Debug1Say(STR_GEN_FILE_OPEN_FAIL, kCommand, FileName);
    Result = SHELL_DEVICE_ERROR;
  } else if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    Debug1Say(STR_GEN_FILE_IS_DIRECTORY, kCommand, FileName);
    Result = SHELL_INVALID_PARAMETER;
  } else {
    *Size = Info->FileSize;
    Debug1Say(STR_DMPSTORE_LOAD, FileName);
    // ShellFileRead overwrites this with the bytes read, and a count short of the file size is a
    // failure. An empty file still gets a one-byte buffer, so null means out of memory.
    UINTN ReadSize = (UINTN)*Size;
    *Data = (UINT8 *)AllocateZeroedPool(ReadSize == 0 ? 1 : ReadSize);
    if (*Data == nullptr) {
      Debug1Say(STR_GEN_OUT_MEM, kCommand);
      Result = SHELL_OUT_OF_RESOURCES;
    } else if (EFI_ERROR(ShellFileRead(File, &ReadSize, *Data)) || ReadSize != *Size) {
      Debug1Say(STR_GEN_READ_FAIL, kCommand, FileName);
      Result = SHELL_DEVICE_ERROR;
    }
  }
  Debug1FreePool(Info);
  (VOID) ShellFileClose(&File);
  if (Result != SHELL_SUCCESS) {
    // After a failure the caller holds a null pointer and can free it without a special case.
    Debug1FreePool(*Data);
    *Data = nullptr;
  }
  return Result;
}

// Whether the save file may be written: not a directory.
SHELL_STATUS CheckSaveFile(const CHAR16 *FileName) {
  SHELL_FILE_HANDLE File = nullptr;
  // Opening for reading only means the check neither creates nor changes the file.
  if (EFI_ERROR(ShellFileOpenByName(FileName, &File, EFI_FILE_MODE_READ, 0))) {
    return SHELL_SUCCESS;  // made by the save
  }
  EFI_FILE_INFO *Info = ShellFileGetInfo(File);
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (Info == nullptr) {
    Debug1Say(STR_GEN_FILE_OPEN_FAIL, kCommand, FileName);
    Result = SHELL_INVALID_PARAMETER;
  } else if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    Debug1Say(STR_GEN_FILE_IS_DIRECTORY, kCommand, FileName);
    Result = SHELL_INVALID_PARAMETER;
  }
  Debug1FreePool(Info);
  (VOID) ShellFileClose(&File);
  return Result;
}

VOID ReportNothingFound(const DMPSTORE_WALK &Walk, SHELL_STATUS Result) {
  // A lack of memory is named first, because a walk cut short does not show that nothing matches.
  if (Result == SHELL_OUT_OF_RESOURCES) {
    Debug1Say(STR_GEN_OUT_MEM, kCommand);
  } else if (Walk.Filter == nullptr && Walk.Pattern == nullptr) {
    Debug1Say(Walk.Sfo ? STR_DMPSTORE_VAR_SFO_NOT_FOUND : STR_DMPSTORE_VAR_NOT_FOUND, kCommand);
  } else if (Walk.Pattern == nullptr) {
    if (Walk.Sfo) {
      Debug1Say(STR_DMPSTORE_VAR_SFO_NOT_FOUND_G, Walk.Filter);
    } else {
      Debug1Say(STR_DMPSTORE_VAR_NOT_FOUND_G, kCommand, Walk.Filter);
    }
  } else if (Walk.Filter != nullptr) {
    // With both a filter and a pattern, the same message serves the ordinary and the -sfo output.
    Debug1Say(STR_DMPSTORE_VAR_NOT_FOUND_GN, kCommand, Walk.Filter, Walk.Pattern);
  } else if (Walk.Sfo) {
    Debug1Say(STR_DMPSTORE_VAR_SFO_NOT_FOUND_N, Walk.Pattern);
  } else {
    Debug1Say(STR_DMPSTORE_VAR_NOT_FOUND_NG, kCommand, Walk.Pattern);
  }
}

SHELL_STATUS RunDmpstore(const PARSED_OPTION_LIST *Package) {
  SHELL_STATUS Result = Debug1CheckWordCount(Package, kCommand, 0, 1);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  BOOLEAN All = ShellOptionIsPresent(Package, u"-all");
  BOOLEAN Save = ShellOptionIsPresent(Package, u"-s");
  BOOLEAN Load = ShellOptionIsPresent(Package, u"-l");
  BOOLEAN Delete = ShellOptionIsPresent(Package, u"-d");
  BOOLEAN Sfo = ShellOptionIsPresent(Package, u"-sfo");
  // The first option lifts the vendor filter and the second sets it, so they cannot be combined.
  if (All && ShellOptionIsPresent(Package, u"-guid")) {
    Debug1Say(STR_GEN_PARAM_CON, kCommand, u"-all", u"-guid");
    return SHELL_INVALID_PARAMETER;
  }
  if (Save && Load) {
    Debug1Say(STR_GEN_PARAM_CON, kCommand, u"-l", u"-s");
    return SHELL_INVALID_PARAMETER;
  }
  if ((Save || Load) && Delete) {
    Debug1Say(STR_GEN_PARAM_CON, kCommand, u"-l or -s", u"-d");
    return SHELL_INVALID_PARAMETER;
  }
  if ((Save || Load) && Sfo) {
    Debug1Say(STR_GEN_PARAM_CON, kCommand, u"-l or -s", u"-sfo");
    return SHELL_INVALID_PARAMETER;
  }
  // The filter unless -guid changes it or -all removes it, so a plain run covers only the global
  // variables.
  EFI_GUID Guid = gEfiGlobalVariableGuid;
  if (!Debug1GuidOption(Package, kCommand, &Guid)) {
    return SHELL_INVALID_PARAMETER;
  }
  DMPSTORE_WALK Walk = {};
  Walk.Sfo = Sfo;
  Walk.Pattern = ShellOptionPositional(Package, 1);
  // Points at the local Guid, so Walk must not outlive this call.
  Walk.Filter = All ? nullptr : &Guid;
  Walk.Mode = Save     ? DMPSTORE_MODE::Save
              : Load   ? DMPSTORE_MODE::Load
              : Delete ? DMPSTORE_MODE::Delete
                       : DMPSTORE_MODE::Show;
  const CHAR16 *FileName = Save   ? ShellOptionValue(Package, u"-s")
                           : Load ? ShellOptionValue(Package, u"-l")
                                  : nullptr;
  if ((Save || Load) && FileName == nullptr) {
    Debug1Say(STR_GEN_NO_VALUE, kCommand, Save ? u"-s" : u"-l");
    return SHELL_INVALID_PARAMETER;
  }

  if (Load) {
    UINT8 *File = nullptr;
    UINT64 FileSize = 0;
    Result = ReadWholeFile(FileName, &File, &FileSize);
    if (Result == SHELL_SUCCESS) {
      Result = LoadVariables(&Walk, File, FileSize);
    }
    Debug1FreePool(File);
    // Returns past the "not found" report below, so an unreadable or damaged file gives only its
    // own message.
    if (Result != SHELL_SUCCESS) {
      return Result;
    }
  } else {
    if (Save) {
      // Done before the walk, so a directory is refused before any variable is read.
      Result = CheckSaveFile(FileName);
      if (Result != SHELL_SUCCESS) {
        return Result;
      }
      Debug1Say(STR_DMPSTORE_SAVE, FileName);
    }
    if (Sfo) {
      Debug1Say(STR_GEN_SFO_HEADER, kCommand);
    }
    // The null name and GUID start the enumeration from the beginning.
    Result = WalkVariablesReverse(&Walk, nullptr, nullptr);
    // The file is written once every record is collected, so a failed walk leaves the old one.
    if (Save && Result == SHELL_SUCCESS && Walk.Found &&
        EFI_ERROR(Debug1ReplaceFile(FileName, Walk.Records, Walk.RecordsSize))) {
      Debug1Say(STR_GEN_WRITE_FAIL, kCommand, FileName);
      Result = SHELL_DEVICE_ERROR;
    }
    // Reached whether the walk or the write failed or not. Outside a save the pointer is still
    // null.
    Debug1FreePool(Walk.Records);
  }
  if (!Walk.Found) {
    ReportNothingFound(Walk, Result);
    // When nothing matched, a lack of memory keeps its own status and any other result becomes
    // SHELL_NOT_FOUND.
    return Result == SHELL_OUT_OF_RESOURCES ? Result : SHELL_NOT_FOUND;
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdDmpstore(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARSED_OPTION_LIST *Package = nullptr;
  SHELL_STATUS Result = Debug1CommandStart(kCommand, kOptions, TRUE, &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  // The pattern and file name come from Package, so it is freed only after the whole run.
  Result = RunDmpstore(Package);
  ShellOptionListFree(Package);
  return Result;
}
