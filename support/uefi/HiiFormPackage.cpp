// Form package walks over an exported package list. The list comes from the database, but
// every package and opcode length is checked before it is followed.
#include "support/uefi/HiiFormPackage.h"

#include "support/base/debug/Debug.h"
#include "support/base/memory/Guid.h"
#include "support/base/memory/Memory.h"
#include "support/base/memory/Unaligned.h"
#include "support/uefi/HiiOpCodeBuffer.h"
#include "support/uefi/HiiProtocols.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Edits and reads registered form packages by exporting a package list into pool memory and
// walking it package by package, then opcode by opcode. The walks share two length checks that
// return 0 for a package or opcode that does not fit, and that 0 ends the loop. An update builds a
// second list, passing form packages through a scratch buffer where the new opcodes are spliced
// in, and hands the result to the database in one call. The read walk gathers form-set opcodes in
// a growing buffer that goes to the caller.
constexpr UINTN PACKAGE_HEADER_SIZE = sizeof(EFI_HII_PACKAGE_HEADER);
constexpr UINTN LIST_HEADER_SIZE = sizeof(EFI_HII_PACKAGE_LIST_HEADER);

// The header word keeps the length in its low 24 bits and the type in its top byte: 0x02000130 is
// type 2 with length 0x130.
UINTN PackageLength(const UINT8 *Package) { return UnalignedRead32(Package) & 0x00FFFFFF; }
UINT8 PackageType(const UINT8 *Package) { return Package[3]; }
// Puts the type byte already in Package back beside the new length, so the old header must have
// been copied there first. Length must fit in 24 bits, or it would run into the type.
VOID WritePackageLength(UINT8 *Package, UINTN Length) {
  (VOID) UnalignedWrite32(Package, (UINT32)Length | ((UINT32)PackageType(Package) << 24));
}
// Bit 7 of the second byte is the scope bit: 0x8E is a length of 14 with a scope opened.
UINTN OpCodeLength(const UINT8 *OpCode) { return OpCode[1] & 0x7F; }

// The length of the package at Offset of a list of Size bytes, or 0 when it does not fit.
UINTN CheckedPackageLength(const UINT8 *List, UINTN Offset, UINTN Size) {
  // The subtraction is unsigned, so Offset must not lie past Size. Stepping by the returned length
  // keeps to that, since the length is at most what is left.
  if (Size - Offset < PACKAGE_HEADER_SIZE) {
    return 0;
  }
  UINTN Length = PackageLength(List + Offset);
  // A length below the header size is refused as well, because the next step would land inside
  // this header.
  return Length >= PACKAGE_HEADER_SIZE && Length <= Size - Offset ? Length : 0;
}

// The length of the opcode at Offset of a package of Size bytes, or 0 when it does not fit.
UINTN CheckedOpCodeLength(const UINT8 *Package, UINTN Offset, UINTN Size) {
  if (Size - Offset < sizeof(EFI_IFR_OP_HEADER)) {
    return 0;
  }
  UINTN Length = OpCodeLength(Package + Offset);
  // The minimum is the opcode header itself, so a step moves past at least the opcode and length
  // bytes.
  return Length >= sizeof(EFI_IFR_OP_HEADER) && Length <= Size - Offset ? Length : 0;
}

// The exported list of HiiHandle in new pool memory (*List, *Size).
[[nodiscard]] EFI_STATUS ExportList(EFI_HII_DATABASE_PROTOCOL *HiiDatabase,
                                    EFI_HII_HANDLE HiiHandle, UINT8 **List, UINTN *Size) {
  *Size = 0;
  EFI_STATUS Status = HiiDatabase->ExportPackageLists(HiiDatabase, HiiHandle, Size, nullptr);
  // The first call passes size 0 and no buffer, so "too small" is the wanted answer and brings the
  // size to allocate. Success would mean that there was nothing to export, which becomes
  // EFI_NOT_FOUND.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  *List = (UINT8 *)AllocatePool(*Size);
  if (*List == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = HiiDatabase->ExportPackageLists(HiiDatabase, HiiHandle, Size,
                                           (EFI_HII_PACKAGE_LIST_HEADER *)*List);
  // The buffer is freed here on failure, so the caller owns a list only when the status is a
  // success.
  if (EFI_ERROR(Status)) {
    FreePool(*List);
    *List = nullptr;
  }
  return Status;
}

// The list's own length, bounded by what was exported.
UINTN ListLength(const UINT8 *List, UINTN ExportedSize) {
  if (ExportedSize < LIST_HEADER_SIZE) {
    return 0;
  }
  return MIN((UINTN)UnalignedRead32(List + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength)),
             ExportedSize);
}

// Where the opcode equal to Wanted (its length and bytes) starts in Package, from Offset on;
// 0 when it does not occur.
UINTN FindOpCode(const UINT8 *Package, UINTN Offset, UINTN Size, const UINT8 *Wanted) {
  for (UINTN Length; (Length = CheckedOpCodeLength(Package, Offset, Size)) != 0; Offset += Length) {
    // The scope bit takes part in the byte comparison although the length test masks it out.
    if (Length == OpCodeLength(Wanted) && CompareMem(Package + Offset, Wanted, Length) == 0) {
      return Offset;
    }
  }
  // 0 can stand for "not found" because the search starts behind the package header, where no
  // opcode has offset 0.
  return 0;
}

// One form package into Scratch, with the update put in at the start label of the form. TRUE
// when the package changed; *ScratchLength is then the new package's length.
BOOLEAN UpdateFormPackage(const UINT8 *Package, UINTN Size, const EFI_GUID *FormSetGuid,
                          EFI_FORM_ID FormId, const HII_OPCODE_BUFFER *Start,
                          const HII_OPCODE_BUFFER *End, UINT8 *Scratch, UINTN *ScratchLength) {
  const UINT8 *StartLabel = Start->Buffer;
  UINTN StartLabelLength = OpCodeLength(StartLabel);
  // The flags follow the last form and form-set opcodes passed. End opcodes are not tracked, so a
  // form stays current until the next form opcode.
  BOOLEAN InForm = FALSE;
  BOOLEAN InFormSet = FALSE;
  CopyMem(Scratch, Package, PACKAGE_HEADER_SIZE);
  UINTN Written = PACKAGE_HEADER_SIZE;
  for (UINTN Offset = PACKAGE_HEADER_SIZE, Length;
       (Length = CheckedOpCodeLength(Package, Offset, Size)) != 0; Offset += Length) {
    const UINT8 *OpCode = Package + Offset;
    CopyMem(Scratch + Written, OpCode, Length);
    Written += Length;
    // A form map starts with the same header and form id as a form, so both are read at one
    // offset, and the length test asks only for that shared part.
    if ((OpCode[0] == EFI_IFR_FORM_OP || OpCode[0] == EFI_IFR_FORM_MAP_OP) &&
        Length >= sizeof(EFI_IFR_FORM_MAP)) {
      InForm = UnalignedRead16(OpCode + offsetof(EFI_IFR_FORM, FormId)) == FormId;
    } else if (OpCode[0] == EFI_IFR_FORM_SET_OP &&
               Length >= offsetof(EFI_IFR_FORM_SET, Guid) + sizeof(EFI_GUID)) {
      InFormSet =
          CompareGuid((const EFI_GUID *)(OpCode + offsetof(EFI_IFR_FORM_SET, Guid)), FormSetGuid);
    }
    // The label counts only inside the wanted form of the wanted form set, since another form may
    // hold an equal label. By now it is already copied to Scratch.
    if (!InForm || !InFormSet || Length != StartLabelLength ||
        CompareMem(OpCode, StartLabel, Length) != 0) {
      continue;
    }
    UINTN Resume = Offset + Length;
    if (End != nullptr) {
      // The end label itself is kept, as copying resumes at its first byte. Without one in the
      // rest of the package, the package counts as unchanged and Scratch is ignored.
      Resume = FindOpCode(Package, Resume, Size, End->Buffer);
      if (Resume == 0) {
        return FALSE;
      }
    }
    // The label was copied from the package, so just the bytes behind it in the start buffer are
    // added. Example: a 200-byte package has a 10-byte label at 100 and the end label at 150, and
    // the start buffer uses 30 bytes. Written goes from 110 to 130, and the 50 bytes from 150 on
    // make 180.
    CopyMem(Scratch + Written, StartLabel + StartLabelLength, Start->UsedSize - StartLabelLength);
    Written += Start->UsedSize - StartLabelLength;
    CopyMem(Scratch + Written, Package + Resume, Size - Resume);
    Written += Size - Resume;
    WritePackageLength(Scratch, Written);
    *ScratchLength = Written;
    // The rest was copied in one piece, so at most one label is served in a package.
    return TRUE;
  }
  return FALSE;
}

}  // namespace

// Exports the list, rebuilds it with the changed form packages and updates the database only if at
// least one package changed. The start and end handles are read but not altered, and they stay
// with the caller.
EFI_STATUS HiiUpdateFormOpCodes(EFI_HII_HANDLE HiiHandle, const EFI_GUID *FormSetGuid,
                                EFI_FORM_ID FormId, VOID *StartOpCodeHandle,
                                VOID *EndOpCodeHandle) {
  // clang-format off
  ASSERT(HiiHandle != ((void *) 0));
  ASSERT(StartOpCodeHandle != ((void *) 0));
  // clang-format on
  EFI_HII_DATABASE_PROTOCOL *HiiDatabase = LocateHiiDatabase();
  if (HiiHandle == nullptr || StartOpCodeHandle == nullptr || FormSetGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (HiiDatabase == nullptr) {
    return EFI_NOT_FOUND;
  }
  auto *Start = (const HII_OPCODE_BUFFER *)StartOpCodeHandle;
  auto *End = (const HII_OPCODE_BUFFER *)EndOpCodeHandle;
  // Only a buffer that starts with a whole opcode names a label.
  if (CheckedOpCodeLength(Start->Buffer, 0, Start->UsedSize) == 0 ||
      (End != nullptr && CheckedOpCodeLength(End->Buffer, 0, End->UsedSize) == 0)) {
    return EFI_NOT_FOUND;
  }

  UINT8 *List = nullptr;
  UINTN ExportedSize = 0;
  EFI_STATUS Status = ExportList(HiiDatabase, HiiHandle, &List, &ExportedSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Later bounds use this length, not the exported size.
  UINTN Size = ListLength(List, ExportedSize);

  // Every form package may grow by the start buffer.
  UINTN FormPackages = 0;
  for (UINTN Offset = LIST_HEADER_SIZE, Length;
       (Length = CheckedPackageLength(List, Offset, Size)) != 0; Offset += Length) {
    FormPackages += PackageType(List + Offset) == EFI_HII_PACKAGE_FORMS ? 1 : 0;
  }
  // Sized for the worst case, where all form packages take the update: with two of them and 30
  // used bytes in the start buffer, 60 bytes are added. Scratch holds one package at a time, so
  // one start buffer of extra room is enough there.
  auto *NewList = (UINT8 *)AllocatePool(Size + FormPackages * Start->UsedSize);
  auto *Scratch = (UINT8 *)AllocatePool(Size + Start->UsedSize);
  if (NewList == nullptr || Scratch == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    CopyMem(NewList, List, LIST_HEADER_SIZE);
    UINTN Written = LIST_HEADER_SIZE;
    BOOLEAN Changed = FALSE;
    // Must walk exactly as the counting loop above does, since NewList was sized from that count.
    for (UINTN Offset = LIST_HEADER_SIZE, Length;
         (Length = CheckedPackageLength(List, Offset, Size)) != 0; Offset += Length) {
      const UINT8 *Package = List + Offset;
      UINTN ScratchLength = 0;
      if (PackageType(Package) == EFI_HII_PACKAGE_FORMS &&
          UpdateFormPackage(Package, Length, FormSetGuid, FormId, Start, End, Scratch,
                            &ScratchLength)) {
        CopyMem(NewList + Written, Scratch, ScratchLength);
        Written += ScratchLength;
        Changed = TRUE;
      } else {
        // Packages of other types and form packages without the label go over byte for byte, in
        // their old order.
        CopyMem(NewList + Written, Package, Length);
        Written += Length;
      }
    }
    if (!Changed) {
      Status = EFI_NOT_FOUND;
    } else {
      (VOID) UnalignedWrite32(NewList + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength),
                              (UINT32)Written);
      // The list header was copied from the export and its length rewritten to the bytes really
      // written, so the database reads the new extent.
      Status = HiiDatabase->UpdatePackageList(HiiDatabase, HiiHandle,
                                              (const EFI_HII_PACKAGE_LIST_HEADER *)NewList);
    }
  }
  // Either allocation may have failed alone, so each buffer is tested before it is freed.
  if (NewList != nullptr) {
    FreePool(NewList);
  }
  if (Scratch != nullptr) {
    FreePool(Scratch);
  }
  FreePool(List);
  return Status;
}

// Appends the first form-set opcode of each form package to one buffer, which the caller must
// free. The outputs are cleared before the database is looked at, so a later failure leaves them
// NULL and 0.
EFI_STATUS HiiGetFormSetOpCodes(EFI_HII_HANDLE HiiHandle, UINT8 **Buffer, UINTN *BufferSize) {
  // clang-format off
  ASSERT(HiiHandle != ((void *) 0));
  // clang-format on
  ASSERT(Buffer != nullptr && BufferSize != nullptr);
  EFI_HII_DATABASE_PROTOCOL *HiiDatabase = LocateHiiDatabase();
  if (HiiHandle == nullptr || Buffer == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = nullptr;
  *BufferSize = 0;
  if (HiiDatabase == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINT8 *List = nullptr;
  UINTN ExportedSize = 0;
  EFI_STATUS Status = ExportList(HiiDatabase, HiiHandle, &List, &ExportedSize);
  // Running out of memory is returned without an assert, while other export failures trip the
  // assert in debug builds.
  if (Status == EFI_OUT_OF_RESOURCES) {
    return Status;
  }
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Size = ListLength(List, ExportedSize);
  UINT8 *Found = nullptr;
  UINTN FoundSize = 0;
  // Stays in force until the first form-set opcode is copied, so a list without one reports
  // EFI_NOT_FOUND.
  Status = EFI_NOT_FOUND;
  for (UINTN Offset = LIST_HEADER_SIZE, Length;
       (Length = CheckedPackageLength(List, Offset, Size)) != 0; Offset += Length) {
    const UINT8 *Package = List + Offset;
    if (PackageType(Package) != EFI_HII_PACKAGE_FORMS) {
      continue;
    }
    for (UINTN At = PACKAGE_HEADER_SIZE, OpLength;
         (OpLength = CheckedOpCodeLength(Package, At, Length)) != 0; At += OpLength) {
      if (Package[At] != EFI_IFR_FORM_SET_OP) {
        continue;
      }
      // Found is NULL with size 0 on the first round. Opcodes of 39 and 55 bytes from two packages
      // give 39, then 94 bytes.
      auto *Grown = (UINT8 *)ResizePool(FoundSize, FoundSize + OpLength, Found);
      if (Grown == nullptr) {
        // Earlier finds are dropped too, so the caller gets no partial result.
        if (Found != nullptr) {
          FreePool(Found);
        }
        FreePool(List);
        return EFI_OUT_OF_RESOURCES;
      }
      Found = Grown;
      CopyMem(Found + FoundSize, Package + At, OpLength);
      FoundSize += OpLength;
      Status = EFI_SUCCESS;
      // Leaves the opcode loop only; the walk goes on with the next package.
      break;
    }
  }
  FreePool(List);
  *Buffer = Found;
  *BufferSize = FoundSize;
  return Status;
}
