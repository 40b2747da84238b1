// The opcode creators: a zeroed template of the opcode's layout, its fields, then the emit.
#include "support/uefi/HiiOpCodeCreators.h"

#include "support/base/debug/Debug.h"
#include "support/base/memory/Memory.h"

namespace {

// Value widths of the option types EFI_IFR_TYPE_NUM_SIZE_8 to EFI_IFR_TYPE_STRING.
constexpr UINT8 mOptionValueWidths[] = {1, 2, 4, 8, 1, 3, 4, 2};
// The option type indexes the table directly, so a type added to the range without a width stops
// the build here.
static_assert(ARRAY_SIZE(mOptionValueWidths) == EFI_IFR_TYPE_STRING + 1);

// Gives the offset at which the next opcode will start. A NULL handle yields 0, so creators can
// ask before the emit call turns that handle down.
UINTN UsedSize(VOID *OpCodeHandle) {
  return OpCodeHandle != nullptr ? ((HII_OPCODE_BUFFER *)OpCodeHandle)->UsedSize : 0;
}

// The opcode that starts at Offset, looked up after the appends that may have moved the buffer.
UINT8 *OpCodeAt(VOID *OpCodeHandle, UINTN Offset) {
  return ((HII_OPCODE_BUFFER *)OpCodeHandle)->Buffer + Offset;
}

// Minimum, maximum and step in the width of the size bits of Flags; the opcode's size.
UINTN PutMinMaxStep(MINMAXSTEP_DATA *Data, UINT8 Flags, UINT64 Minimum, UINT64 Maximum,
                    UINT64 Step) {
  // The size bits are a power of two: 0, 1, 2 and 3 give widths of 1, 2, 4 and 8 bytes. The low
  // bytes of each value are copied, so higher ones are lost. The three values lie packed without
  // gaps: with width 4 they sit at 0, 4 and 8, and the opcode is 14 + 12 = 26 bytes long.
  UINTN Width = (UINTN)1 << (Flags & EFI_IFR_NUMERIC_SIZE);
  auto *Bytes = (UINT8 *)Data;
  CopyMem(Bytes, &Minimum, Width);
  CopyMem(Bytes + Width, &Maximum, Width);
  CopyMem(Bytes + 2 * Width, &Step, Width);
  return offsetof(EFI_IFR_NUMERIC, data) + 3 * Width;
}

// Sets the part that all question opcodes share. The opcode and length bytes in front of it are
// left for the emit call, which knows the final size.
VOID FillQuestion(EFI_IFR_QUESTION_HEADER *Question, EFI_QUESTION_ID QuestionId,
                  EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt,
                  EFI_STRING_ID Help, UINT8 QuestionFlags) {
  Question->Header.Prompt = Prompt;
  Question->Header.Help = Help;
  Question->QuestionId = QuestionId;
  Question->VarStoreId = VarStoreId;
  Question->VarStoreInfo.VarOffset = VarOffset;
  Question->Flags = QuestionFlags;
}

// A creator that fails part-way drops what it appended, so the buffer holds no opcode with an
// open scope: the buffer is as it was before the call.
UINT8 *Abandon(VOID *OpCodeHandle, UINTN Offset) {
  // Only the used size goes back; memory gained by growing stays with the buffer. Offset must be
  // the used size from before the creator's first append.
  if (OpCodeHandle != nullptr) {
    ((HII_OPCODE_BUFFER *)OpCodeHandle)->UsedSize = Offset;
  }
  return nullptr;
}

// Closes a question emitted with scope at Offset: the defaults, if any, then End.
UINT8 *CloseScope(VOID *OpCodeHandle, UINTN Offset, VOID *DefaultsOpCodeHandle) {
  // The defaults must come before End to belong to the question's scope. A failure in either
  // append also removes the question and its options.
  if (DefaultsOpCodeHandle != nullptr &&
      HiiAppendRawOpCodes(OpCodeHandle, DefaultsOpCodeHandle) == nullptr) {
    return Abandon(OpCodeHandle, Offset);
  }
  if (HiiCreateEndOpCode(OpCodeHandle) == nullptr) {
    return Abandon(OpCodeHandle, Offset);
  }
  // Worked out from the offset, because the address returned by the first emit may be stale after
  // these appends.
  return OpCodeAt(OpCodeHandle, Offset);
}

}  // namespace

// An End opcode is just the header. It closes the innermost open scope.
UINT8 *HiiCreateEndOpCode(VOID *OpCodeHandle) {
  EFI_IFR_END OpCode{};
  return HiiEmitOpCode(OpCodeHandle, &OpCode, EFI_IFR_END_OP, sizeof(OpCode));
}

// Emits an option whose length depends on its type: the value starts at byte 6, so a 2-byte type
// makes 8 bytes and an 8-byte type 14. For a string option, the low two bytes of Value are the
// string id.
UINT8 *HiiCreateOneOfOptionOpCode(VOID *OpCodeHandle, UINT16 StringId, UINT8 Flags, UINT8 Type,
                                  UINT64 Value) {
  ASSERT(Type <= EFI_IFR_TYPE_STRING);
  // Type indexes the width table, so it is checked even where asserts are compiled out.
  if (Type > EFI_IFR_TYPE_STRING) {
    return nullptr;
  }
  EFI_IFR_ONE_OF_OPTION OpCode{};
  OpCode.Option = StringId;
  OpCode.Flags = Flags;
  OpCode.Type = Type;
  UINTN Width = mOptionValueWidths[Type];
  // Takes the low bytes of Value, as the platform is little-endian; a Value wider than its type is
  // cut off.
  CopyMem((UINT8 *)&OpCode + offsetof(EFI_IFR_ONE_OF_OPTION, Value), &Value, Width);
  return HiiEmitOpCode(OpCodeHandle, &OpCode, EFI_IFR_ONE_OF_OPTION_OP,
                       offsetof(EFI_IFR_ONE_OF_OPTION, Value) + Width);
}

// Emits the shortest reference, to a form of the same form set. A reference stores nothing here,
// so the variable store and offset are 0.
UINT8 *HiiCreateRefOpCode(VOID *OpCodeHandle, EFI_FORM_ID FormId, EFI_STRING_ID Prompt,
                          EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId) {
  EFI_IFR_REF OpCode{};
  FillQuestion(&OpCode.Question, QuestionId, 0, 0, Prompt, Help, QuestionFlags);
  OpCode.FormId = FormId;
  return HiiEmitOpCode(OpCodeHandle, &OpCode, EFI_IFR_REF_OP, sizeof(OpCode));
}

// This overload names a form set but no form or question, so those two fields stay 0 from the
// zeroed template.
UINT8 *HiiCreateRefExOpCode(VOID *OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                            EFI_QUESTION_ID QuestionId, const EFI_GUID *FormSetGuid,
                            EFI_STRING_ID DevicePath) {
  EFI_IFR_REF4 OpCode{};
  FillQuestion(&OpCode.Question, QuestionId, 0, 0, Prompt, Help, 0);
  if (FormSetGuid != nullptr) {
    OpCode.FormSetId = *FormSetGuid;
  }
  OpCode.DevicePath = DevicePath;
  // The reference layouts extend one another, and a reader tells them apart by length. The
  // form-set layout is the least used here, even when FormSetGuid is NULL and the field stays
  // zero; a device path adds its 2-byte string id.
  UINTN Size = DevicePath != 0 ? sizeof(EFI_IFR_REF4) : sizeof(EFI_IFR_REF3);
  return HiiEmitOpCode(OpCodeHandle, &OpCode, EFI_IFR_REF_OP, Size);
}

// Fills the largest layout, then emits just the leading part that the given arguments need.
UINT8 *HiiCreateRefExOpCode(VOID *OpCodeHandle, EFI_FORM_ID FormId, EFI_STRING_ID Prompt,
                            EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId,
                            EFI_QUESTION_ID RefQuestionId, const EFI_GUID *RefFormSetId,
                            EFI_STRING_ID RefDevicePath) {
  EFI_IFR_REF4 OpCode{};
  FillQuestion(&OpCode.Question, QuestionId, 0, 0, Prompt, Help, QuestionFlags);
  OpCode.FormId = FormId;
  OpCode.QuestionId = RefQuestionId;
  if (RefFormSetId != nullptr) {
    OpCode.FormSetId = *RefFormSetId;
  }
  OpCode.DevicePath = RefDevicePath;
  // The last field in use decides, so the tests run from the longest layout down: 35 bytes with a
  // device path, 33 with a form set, 17 with a question, otherwise 15. A device path without a
  // form set still takes 35 bytes, with the GUID field left zero.
  UINTN Size = sizeof(EFI_IFR_REF);
  if (RefDevicePath != 0) {
    Size = sizeof(EFI_IFR_REF4);
  } else if (RefFormSetId != nullptr) {
    Size = sizeof(EFI_IFR_REF3);
  } else if (RefQuestionId != 0) {
    Size = sizeof(EFI_IFR_REF2);
  }
  return HiiEmitOpCode(OpCodeHandle, &OpCode, EFI_IFR_REF_OP, Size);
}

// GuidOpCode is laid out as a whole opcode of OpCodeSize bytes, but its header and GUID are passed
// over: the header is built anew and the GUID comes from Guid.
UINT8 *HiiCreateGuidOpCode(VOID *OpCodeHandle, const EFI_GUID *Guid, const VOID *GuidOpCode,
                           UINTN OpCodeSize) {
  // clang-format off
  ASSERT(Guid != ((void *) 0));
  // clang-format on
  ASSERT(OpCodeSize >= sizeof(EFI_IFR_GUID));
  // A smaller size would make the unsigned subtraction below wrap around to a huge extension.
  if (Guid == nullptr || OpCodeSize < sizeof(EFI_IFR_GUID)) {
    return nullptr;
  }
  EFI_IFR_GUID OpCode{};
  OpCode.Guid = *Guid;
  // The GUID opcode's fixed part is 18 bytes, so an OpCodeSize of 25 leaves an extension of 7.
  // Sizes above the opcode limit are refused by the emit call.
  UINTN ExtensionSize = OpCodeSize - sizeof(EFI_IFR_GUID);
  UINT8 *OpCodeAddress =
      HiiEmitOpCodeEx(OpCodeHandle, &OpCode, EFI_IFR_GUID_OP, sizeof(OpCode), ExtensionSize, 0);
  if (OpCodeAddress == nullptr) {
    return nullptr;
  }
  UINT8 *Extension = OpCodeAddress + sizeof(EFI_IFR_GUID);
  if (GuidOpCode != nullptr) {
    CopyMem(Extension, (const UINT8 *)GuidOpCode + sizeof(EFI_IFR_GUID), ExtensionSize);
  } else {
    // Reserved bytes hold whatever the pool had there, so an extension without source data is
    // cleared.
    ZeroMem(Extension, ExtensionSize);
  }
  return OpCodeAddress;
}

UINT8 *HiiCreateOneOfOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId,
                            EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt,
                            EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 OneOfFlags,
                            VOID *OptionsOpCodeHandle) {
  // Passes no defaults, so the scope holds the options and End alone.
  return HiiCreateOneOfOpCode(OpCodeHandle, QuestionId, VarStoreId, VarOffset, Prompt, Help,
                              QuestionFlags, OneOfFlags, OptionsOpCodeHandle, nullptr);
}

// Emits the question with an open scope, then options, defaults and End. The option and default
// buffers are copied and stay with the caller.
UINT8 *HiiCreateOneOfOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId,
                            EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt,
                            EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 OneOfFlags,
                            VOID *OptionsOpCodeHandle, VOID *DefaultsOpCodeHandle) {
  // clang-format off
  ASSERT(OptionsOpCodeHandle != ((void *) 0));
  // clang-format on
  if (OptionsOpCodeHandle == nullptr) {
    return nullptr;
  }
  EFI_IFR_ONE_OF OpCode{};
  FillQuestion(&OpCode.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  OpCode.Flags = OneOfFlags;
  // The range is all zero, since the options define the choices, but its width still follows
  // OneOfFlags and sets the opcode's length: 17 bytes for 1-byte values, 38 for 8-byte ones.
  UINTN Size = PutMinMaxStep(&OpCode.data, OneOfFlags, 0, 0, 0);
  // Must be taken before the first emit, as it serves both as the rollback point and as the way to
  // find the question again.
  UINTN Offset = UsedSize(OpCodeHandle);
  if (HiiEmitOpCodeEx(OpCodeHandle, &OpCode, EFI_IFR_ONE_OF_OP, Size, 0, 1) == nullptr ||
      HiiAppendRawOpCodes(OpCodeHandle, OptionsOpCodeHandle) == nullptr) {
    return Abandon(OpCodeHandle, Offset);
  }
  return CloseScope(OpCodeHandle, Offset, DefaultsOpCodeHandle);
}

// Works like the one-of creator, with a fixed-size opcode that carries the container limit and no
// value range.
UINT8 *HiiCreateOrderedListOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId,
                                  EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset,
                                  EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                                  UINT8 OrderedListFlags, UINT8 DataType, UINT8 MaxContainers,
                                  VOID *OptionsOpCodeHandle, VOID *DefaultsOpCodeHandle) {
  // clang-format off
  ASSERT(OptionsOpCodeHandle != ((void *) 0));
  // clang-format on
  if (OptionsOpCodeHandle == nullptr) {
    return nullptr;
  }
  // The options carry the values' type; the list itself has none.
  (VOID) DataType;
  EFI_IFR_ORDERED_LIST OpCode{};
  FillQuestion(&OpCode.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  OpCode.MaxContainers = MaxContainers;
  OpCode.Flags = OrderedListFlags;
  UINTN Offset = UsedSize(OpCodeHandle);
  // The scope bit is set here, so each way out must either add the matching End or take the opcode
  // back.
  if (HiiEmitOpCodeEx(OpCodeHandle, &OpCode, EFI_IFR_ORDERED_LIST_OP, sizeof(OpCode), 0, 1) ==
          nullptr ||
      HiiAppendRawOpCodes(OpCodeHandle, OptionsOpCodeHandle) == nullptr) {
    return Abandon(OpCodeHandle, Offset);
  }
  return CloseScope(OpCodeHandle, Offset, DefaultsOpCodeHandle);
}

// Leaves the help text and the flags at 0.
UINT8 *HiiCreateSubtitleOpCode(VOID *OpCodeHandle, EFI_STRING_ID Prompt, UINT8 Scope) {
  return HiiCreateSubtitleOpCode(OpCodeHandle, Prompt, 0, 0, Scope);
}

// Unlike the question creators, this one adds no End: with a nonzero Scope the caller must append
// the contents and then HiiCreateEndOpCode.
UINT8 *HiiCreateSubtitleOpCode(VOID *OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                               UINT8 Flags, UINT8 Scope) {
  EFI_IFR_SUBTITLE OpCode{};
  OpCode.Statement.Prompt = Prompt;
  OpCode.Statement.Help = Help;
  OpCode.Flags = Flags;
  return HiiEmitOpCodeEx(OpCodeHandle, &OpCode, EFI_IFR_SUBTITLE_OP, sizeof(OpCode), 0, Scope);
}

// Sets the callback flag, so that the driver is called when the action is chosen, and gives no
// configuration string.
UINT8 *HiiCreateActionOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt,
                             EFI_STRING_ID Help) {
  return HiiCreateActionOpCode(OpCodeHandle, QuestionId, Prompt, Help, EFI_IFR_FLAG_CALLBACK, 0);
}

// An action has no stored value, so its store and offset are 0. QuestionConfig is a string id,
// with 0 for none.
UINT8 *HiiCreateActionOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt,
                             EFI_STRING_ID Help, UINT8 QuestionFlags,
                             EFI_STRING_ID QuestionConfig) {
  EFI_IFR_ACTION OpCode{};
  FillQuestion(&OpCode.Question, QuestionId, 0, 0, Prompt, Help, QuestionFlags);
  OpCode.QuestionConfig = QuestionConfig;
  return HiiEmitOpCode(OpCodeHandle, &OpCode, EFI_IFR_ACTION_OP, sizeof(OpCode));
}

// Uses the fixed checkbox store id and has no defaults, so the result is a single opcode without
// scope.
UINT8 *HiiCreateCheckBoxOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, UINT16 VarOffset,
                               EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                               UINT8 CheckBoxFlags) {
  return HiiCreateCheckBoxOpCode(OpCodeHandle, QuestionId, HII_CHECKBOX_VARSTORE_ID, VarOffset,
                                 Prompt, Help, QuestionFlags, CheckBoxFlags, nullptr);
}

UINT8 *HiiCreateCheckBoxOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId,
                               EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt,
                               EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 CheckBoxFlags,
                               VOID *DefaultsOpCodeHandle) {
  EFI_IFR_CHECKBOX OpCode{};
  FillQuestion(&OpCode.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  OpCode.Flags = CheckBoxFlags;
  // Without defaults there is nothing to nest, so no scope is opened and no End is needed.
  if (DefaultsOpCodeHandle == nullptr) {
    return HiiEmitOpCode(OpCodeHandle, &OpCode, EFI_IFR_CHECKBOX_OP, sizeof(OpCode));
  }
  UINTN Offset = UsedSize(OpCodeHandle);
  // A failed emit has appended nothing, so there is nothing to roll back yet.
  if (HiiEmitOpCodeEx(OpCodeHandle, &OpCode, EFI_IFR_CHECKBOX_OP, sizeof(OpCode), 0, 1) ==
      nullptr) {
    return nullptr;
  }
  return CloseScope(OpCodeHandle, Offset, DefaultsOpCodeHandle);
}

// Uses the store id shared by numbers and strings, with question flags and step at 0.
UINT8 *HiiCreateNumericOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, UINT16 VarOffset,
                              EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 NumericFlags,
                              UINT64 Minimum, UINT64 Maximum) {
  return HiiCreateNumericOpCode(OpCodeHandle, QuestionId, HII_NUMERIC_STRING_VARSTORE_ID, VarOffset,
                                Prompt, Help, 0, NumericFlags, Minimum, Maximum, 0, nullptr);
}

// Minimum, Maximum and Step are stored in the width chosen by NumericFlags, so they must fit it:
// with 1-byte values, a Maximum of 300 would be stored as 44.
UINT8 *HiiCreateNumericOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId,
                              EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt,
                              EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 NumericFlags,
                              UINT64 Minimum, UINT64 Maximum, UINT64 Step,
                              VOID *DefaultsOpCodeHandle) {
  EFI_IFR_NUMERIC OpCode{};
  FillQuestion(&OpCode.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  OpCode.Flags = NumericFlags;
  // The length varies with the width, so this result is used below in place of sizeof, which
  // covers the widest range.
  UINTN Size = PutMinMaxStep(&OpCode.data, NumericFlags, Minimum, Maximum, Step);
  if (DefaultsOpCodeHandle == nullptr) {
    return HiiEmitOpCode(OpCodeHandle, &OpCode, EFI_IFR_NUMERIC_OP, Size);
  }
  UINTN Offset = UsedSize(OpCodeHandle);
  // Opened only for defaults; CloseScope appends them and End, or removes the question again.
  if (HiiEmitOpCodeEx(OpCodeHandle, &OpCode, EFI_IFR_NUMERIC_OP, Size, 0, 1) == nullptr) {
    return nullptr;
  }
  return CloseScope(OpCodeHandle, Offset, DefaultsOpCodeHandle);
}

// Uses the store id shared by numbers and strings and sets the string flags to 0.
UINT8 *HiiCreateStringOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, UINT16 VarOffset,
                             EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                             UINT8 MinSize, UINT8 MaxSize) {
  return HiiCreateStringOpCode(OpCodeHandle, QuestionId, HII_NUMERIC_STRING_VARSTORE_ID, VarOffset,
                               Prompt, Help, QuestionFlags, 0, MinSize, MaxSize);
}

// Emits a single opcode without scope, so defaults cannot be attached here. MinSize and MaxSize
// count characters and are one byte wide, which caps both at 255; their order is not checked.
UINT8 *HiiCreateStringOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId,
                             EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt,
                             EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 StringFlags,
                             UINT8 MinSize, UINT8 MaxSize) {
  EFI_IFR_STRING OpCode{};
  FillQuestion(&OpCode.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  OpCode.MinSize = MinSize;
  OpCode.MaxSize = MaxSize;
  OpCode.Flags = StringFlags;
  return HiiEmitOpCode(OpCodeHandle, &OpCode, EFI_IFR_STRING_OP, sizeof(OpCode));
}
