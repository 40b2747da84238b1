// Prompts that read keys from the console, and the test for a user break.
#include "Protocol/SimpleTextIn.h"
#include "shell/lib/ShellLib.h"
#include "shell/lib/ShellPrint.h"
#include "shell/lib/StrAppendGrow.h"
#include "support/uefi/HiiStringById.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/UefiGlobals.h"

namespace {

constexpr CHAR16 kCarriageReturn = u'\r';

// Blocks until the console signals a key, then takes it. A failed wait or read is passed on, and
// the caller must not use Key then.
[[nodiscard]] EFI_STATUS ReadOneKey(EFI_INPUT_KEY *Key) {
  UINTN EventIndex = 0;
  EFI_STATUS Status = gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &EventIndex);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gST->ConIn->ReadKeyStroke(gST->ConIn, Key);
}

// The answer a key gives for a prompt kind, or AnswerNone when the key is not one of its keys.
PROMPT_ANSWER ClassifyKey(PROMPT_KIND Type, CHAR16 Char) {
  // Y and N answer each kind that gets here except PromptEnterToContinue, which takes only Enter.
  // ShellPromptUser settles freeform and quit prompts without this call.
  switch (Char) {
    case u'y':
    case u'Y':
      return Type == PromptEnterToContinue ? AnswerNone : AnswerYes;
    case u'n':
    case u'N':
      return Type == PromptEnterToContinue ? AnswerNone : AnswerNo;
    case u'c':
    case u'C':
      return Type == PromptYesNoCancel || Type == PromptYesNoAllCancel ? AnswerCancel : AnswerNone;
    case u'a':
    case u'A':
      return Type == PromptYesNoAllCancel ? AnswerAll : AnswerNone;
    case kCarriageReturn:
      return Type == PromptEnterToContinue ? AnswerContinue : AnswerNone;
    default:
      return AnswerNone;
  }
}

}  // namespace

// CheckEvent also resets a signalled event, so TRUE uses up the break: a second call gives FALSE
// until the next break.
BOOLEAN ShellBreakRequested() {
  if (gEfiShellProtocol == nullptr) {
    return FALSE;
  }
  return gBS->CheckEvent(gEfiShellProtocol->ExecutionBreak) == EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS ShellPromptUser(PROMPT_KIND Type, const CHAR16 *Prompt, VOID **Response) {
  if (Type > PromptEnterToContinue) {
    Type = PromptYesNo;
  }
  PROMPT_ANSWER *Answer = nullptr;
  // Freeform has no PROMPT_ANSWER, so Answer stays null for it. The other kinds allocate before
  // the prompt is shown, so a lack of memory asks the user nothing.
  if (Type != PromptFreeform) {
    Answer = (PROMPT_ANSWER *)AllocateZeroedPool(sizeof(PROMPT_ANSWER));
    if (Answer == nullptr) {
      if (Response != nullptr) {
        *Response = nullptr;
      }
      return EFI_OUT_OF_RESOURCES;
    }
    *Answer = AnswerNone;
  }
  if (Prompt != nullptr) {
    (VOID) ShellPrintColouredText(Prompt);
  }

  EFI_STATUS Status = EFI_SUCCESS;
  EFI_INPUT_KEY Key = {};
  CHAR16 *Typed = nullptr;
  UINTN TypedSize = 0;
  // One key settles this kind: q or Q quits and another key continues. If the read fails, the
  // answer stays AnswerNone.
  if (Type == PromptQuitContinue) {
    Status = ReadOneKey(&Key);
    if (!EFI_ERROR(Status)) {
      (VOID) ShellPrintFormatted(-1, -1, u"%c", Key.UnicodeChar);
      *Answer = Key.UnicodeChar == u'q' || Key.UnicodeChar == u'Q' ? AnswerQuit : AnswerContinue;
    }
  } else {
    for (;;) {
      if (ShellBreakRequested()) {
        Status = EFI_ABORTED;
        break;
      }
      Status = ReadOneKey(&Key);
      if (EFI_ERROR(Status)) {
        break;
      }
      CHAR16 Char = Key.UnicodeChar;
      // PromptYesNoAllCancel echoes only 0x20 to 0x7F, so Enter (0x0D) prints nothing there.
      if (Type != PromptYesNoAllCancel || (Char >= 0x20 && Char <= 0x7F)) {
        (VOID) ShellPrintFormatted(-1, -1, u"%c", Char);
      }
      if (Type == PromptFreeform) {
        // Tested before the append, so the text holds no carriage return, and Enter alone leaves
        // Typed null.
        if (Char == kCarriageReturn) {
          break;
        }
        const CHAR16 One[] = {Char, u'\0'};
        // When growing fails, Typed still holds the earlier keys and goes out with the error.
        if (StrAppendGrow(&Typed, &TypedSize, One, 1) == nullptr) {
          Status = EFI_OUT_OF_RESOURCES;
          break;
        }
        // Must come before ClassifyKey, as Answer is null for freeform.
        continue;
      }
      *Answer = ClassifyKey(Type, Char);
      if (*Answer != AnswerNone) {
        break;
      }
    }
  }

  // Handed over whatever Status is, so after a break or a read error the caller still has this
  // pool memory to free.
  VOID *Given = Type == PromptFreeform ? (VOID *)Typed : (VOID *)Answer;
  if (Response != nullptr) {
    *Response = Given;
  } else if (Given != nullptr) {
    FreePool(Given);
  }
  (VOID) ShellPrintFormatted(-1, -1, u"\r\n");
  return Status;
}

[[nodiscard]] EFI_STATUS ShellPromptUserStringId(PROMPT_KIND Type, EFI_STRING_ID HiiFormatStringId,
                                                 EFI_HII_HANDLE HiiFormatHandle, VOID **Response) {
  // With no string for the id, Prompt is null and the question is still asked, without text.
  CHAR16 *Prompt = HiiGetStringById(HiiFormatHandle, HiiFormatStringId, nullptr);
  EFI_STATUS Status = ShellPromptUser(Type, Prompt, Response);
  if (Prompt != nullptr) {
    FreePool(Prompt);
  }
  return Status;
}
