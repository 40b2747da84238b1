// Form packages of a registered package list: opcodes replaced or inserted between labels, and
// the form-set opcodes they hold.
#pragma once

#include "Uefi/Ifr.h"

// In form FormId of form set FormSetGuid, finds the opcode equal to the first opcode of
// StartOpCodeHandle (the start label) and puts the rest of StartOpCodeHandle behind it. With
// EndOpCodeHandle, the opcodes up to the one equal to its first opcode (the end label) are
// replaced; without, the new opcodes are inserted before the old ones. EFI_NOT_FOUND when no
// form changed; else the status of the database's update.
[[nodiscard]] EFI_STATUS HiiUpdateFormOpCodes(EFI_HII_HANDLE HiiHandle, const EFI_GUID *FormSetGuid,
                                              EFI_FORM_ID FormId, VOID *StartOpCodeHandle,
                                              VOID *EndOpCodeHandle);

// The first form-set opcode of each form package of the list, one after another, in a new pool
// buffer (*Buffer, *BufferSize). EFI_NOT_FOUND when there is none.
[[nodiscard]] EFI_STATUS HiiGetFormSetOpCodes(EFI_HII_HANDLE HiiHandle, UINT8 **Buffer,
                                              UINTN *BufferSize);
