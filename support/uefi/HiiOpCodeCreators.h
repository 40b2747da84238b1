// Creators of the form opcodes that pages generate at run time. Each appends one opcode (with
// its scope, contents and End where it has them) to an opcode buffer and returns the opcode's
// address in the buffer, valid until the next append, or NULL when the buffer cannot grow.
#pragma once

#include "support/uefi/HiiOpCodeBuffer.h"

// Varstore ids of the pages that use the short forms below: the boot maintenance pages for
// check boxes, the iSCSI pages for numbers and strings.
inline constexpr EFI_VARSTORE_ID HII_CHECKBOX_VARSTORE_ID = 0x1000;
inline constexpr EFI_VARSTORE_ID HII_NUMERIC_STRING_VARSTORE_ID = 0x6666;

UINT8 *HiiCreateEndOpCode(VOID *OpCodeHandle);

// Value's low bytes, as many as Type needs (EFI_IFR_TYPE_NUM_SIZE_8 to EFI_IFR_TYPE_STRING).
UINT8 *HiiCreateOneOfOptionOpCode(VOID *OpCodeHandle, UINT16 StringId, UINT8 Flags, UINT8 Type,
                                  UINT64 Value);

// A goto to FormId of the same form set.
UINT8 *HiiCreateRefOpCode(VOID *OpCodeHandle, EFI_FORM_ID FormId, EFI_STRING_ID Prompt,
                          EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId);
// A goto to another form set (33 bytes), with the device path string id when not 0 (35 bytes).
UINT8 *HiiCreateRefExOpCode(VOID *OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                            EFI_QUESTION_ID QuestionId, const EFI_GUID *FormSetGuid,
                            EFI_STRING_ID DevicePath);
// The general goto: the shortest layout that holds the fields given (a device path id, else a
// form set GUID, else a referenced question id).
UINT8 *HiiCreateRefExOpCode(VOID *OpCodeHandle, EFI_FORM_ID FormId, EFI_STRING_ID Prompt,
                            EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId,
                            EFI_QUESTION_ID RefQuestionId, const EFI_GUID *RefFormSetId,
                            EFI_STRING_ID RefDevicePath);

// A GUID opcode of OpCodeSize bytes (at least 18): the header, Guid, then the bytes of
// GuidOpCode behind its first 18 (zeros without it). A label is 21 bytes of the IFR extension
// GUID whose last three the caller fills.
UINT8 *HiiCreateGuidOpCode(VOID *OpCodeHandle, const EFI_GUID *Guid, const VOID *GuidOpCode,
                           UINTN OpCodeSize);

// A one-of question with the options of OptionsOpCodeHandle (and the defaults of
// DefaultsOpCodeHandle when given) in its scope, closed by an End opcode.
UINT8 *HiiCreateOneOfOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId,
                            EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt,
                            EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 OneOfFlags,
                            VOID *OptionsOpCodeHandle);
UINT8 *HiiCreateOneOfOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId,
                            EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt,
                            EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 OneOfFlags,
                            VOID *OptionsOpCodeHandle, VOID *DefaultsOpCodeHandle);

// An ordered list over the options of OptionsOpCodeHandle, whose values are of DataType.
UINT8 *HiiCreateOrderedListOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId,
                                  EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset,
                                  EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                                  UINT8 OrderedListFlags, UINT8 DataType, UINT8 MaxContainers,
                                  VOID *OptionsOpCodeHandle, VOID *DefaultsOpCodeHandle);

UINT8 *HiiCreateSubtitleOpCode(VOID *OpCodeHandle, EFI_STRING_ID Prompt, UINT8 Scope);
UINT8 *HiiCreateSubtitleOpCode(VOID *OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                               UINT8 Flags, UINT8 Scope);

// An action question with the callback flag.
UINT8 *HiiCreateActionOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt,
                             EFI_STRING_ID Help);
UINT8 *HiiCreateActionOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt,
                             EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_STRING_ID QuestionConfig);

// A check box in the varstore 0x1000.
UINT8 *HiiCreateCheckBoxOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, UINT16 VarOffset,
                               EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                               UINT8 CheckBoxFlags);
// A check box in any varstore; with defaults they go in its scope, closed by an End opcode.
UINT8 *HiiCreateCheckBoxOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId,
                               EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt,
                               EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 CheckBoxFlags,
                               VOID *DefaultsOpCodeHandle);

// A number in the varstore 0x6666, step 0, in the width that NumericFlags give.
UINT8 *HiiCreateNumericOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, UINT16 VarOffset,
                              EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 NumericFlags,
                              UINT64 Minimum, UINT64 Maximum);
UINT8 *HiiCreateNumericOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId,
                              EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt,
                              EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 NumericFlags,
                              UINT64 Minimum, UINT64 Maximum, UINT64 Step,
                              VOID *DefaultsOpCodeHandle);

// A string in the varstore 0x6666.
UINT8 *HiiCreateStringOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, UINT16 VarOffset,
                             EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                             UINT8 MinSize, UINT8 MaxSize);
UINT8 *HiiCreateStringOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId,
                             EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt,
                             EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 StringFlags,
                             UINT8 MinSize, UINT8 MaxSize);
