// The selection pop-up of one-of and ordered-list questions, and the entries of ordered-list
// arrays.
#include "drivers/display-engine/FormDisplay.h"
#include "support/base/list/List.h"
#include "support/base/memory/Memory.h"
#include "support/base/string/SafeString.h"
#include "support/base/string/String.h"
#include "support/uefi/MemoryAllocation.h"

namespace {

// Lets the user pick one option or reorder a list in a framed pop-up and reports the result
// through gUserInput. ReadSelectionInput first lines up the option list or the highlight with the
// statement's current value, sizes the box once, then loops: draw, wait for a key, act on it. For
// an ordered list the linked option list is itself the working state: '+' and '-' swap its nodes,
// Enter turns its order into a new array and Escape moves nodes by the old one. EFI_SUCCESS means
// a changed value; an unchanged one or Escape gives an error status.
constexpr CHAR16 kCutMark[] = u"...";

UINTN CountOptions(const LIST_LINK *Head) {
  UINTN Count = 0;
  for (const LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    Count++;
  }
  return Count;
}

// An Index at or past the end stops at Head, which is not an option, so a caller must compare the
// result with Head or know that the index is in range.
LIST_LINK *OptionAt(LIST_LINK *Head, UINTN Index) {
  LIST_LINK *Link = Head->ForwardLink;
  while (Index-- > 0 && Link != Head) {
    Link = Link->ForwardLink;
  }
  return Link;
}

// Widens the option's value to 64 bits so that it compares directly with what GetArrayEntry
// returns, whatever the entry size.
UINT64 EntryOf(const EFI_IFR_ONE_OF_OPTION *Option) {
  QUESTION_VALUE Value;
  OptionValue(Option, &Value);
  return ValueToUint64(&Value);
}

// The first option with the value wins; nullptr means that no option carries it.
LIST_LINK *OptionWithEntry(LIST_LINK *Head, UINT64 Entry) {
  for (LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    if (EntryOf(OptionFromLink(Link)->OptionOpCode) == Entry) {
      return Link;
    }
  }
  return nullptr;
}

// Entries of the current array that hold a value: up to the first 0 or the array's end.
UINTN ArrayEntries(DISPLAY_STATEMENT *Statement, UINT8 Type, UINTN *Capacity) {
  UINTN MaxContainers = MaxContainersOf(Statement);
  UINTN Size = ArrayEntrySize(Type);
  // A missing buffer or a type without an entry size means no slots, which also avoids a division
  // by 0. Otherwise the smaller limit wins: 10 bytes of 16-bit entries make 5 slots, but a
  // MaxContainers of 4 caps Capacity at 4.
  UINTN InBuffer = (Statement->CurrentValue.Buffer == nullptr || Size == 0)
                       ? 0
                       : Statement->CurrentValue.BufferLen / Size;
  *Capacity = InBuffer < MaxContainers ? InBuffer : MaxContainers;
  UINTN Count = 0;
  // Capacity is tested first so that nothing past the buffer is read. {3, 1, 0, 0} gives a count
  // of 2 with a capacity of 4.
  while (Count < *Capacity && GetArrayEntry(Statement->CurrentValue.Buffer, Type, Count) != 0) {
    Count++;
  }
  return Count;
}

// Puts OptionList into the order of the current array: each value's option after the previous.
[[nodiscard]] EFI_STATUS RestoreArrayOrder(DISPLAY_STATEMENT *Statement, UINT8 Type) {
  UINTN Capacity;
  UINTN Count = ArrayEntries(Statement, Type, &Capacity);
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count; Index++) {
    LIST_LINK *Link = OptionWithEntry(&Statement->OptionList,
                                      GetArrayEntry(Statement->CurrentValue.Buffer, Type, Index));
    // A value without an option is remembered as the result, but the remaining values are still
    // put in order.
    if (Link == nullptr) {
      Status = EFI_NOT_FOUND;
      continue;
    }
    RemoveListNode(Link);
    // Appending in array order leaves the matches behind the options the array does not name:
    // options 1, 2, 3 with the array {3, 1} become 1, 2, 3 and then 2, 3, 1.
    InsertNodeAtTail(&Statement->OptionList, Link);
  }
  return Status;
}

// Paints the whole box on each call. Left, Right, Top and Bottom are the border cells, so options
// start at row Top + 1. Highlight and ViewStart are indexes into the full list, not rows of the
// box.
VOID DrawSelectionBox(LIST_LINK *Head, UINTN Count, UINTN Highlight, UINTN ViewStart, UINTN InView,
                      UINTN Left, UINTN Width, UINTN Top, UINTN Bottom) {
  UINTN Right = Left + Width + 1;
  FillArea(Left, Right + 1, Top, Bottom, ATTR_POPUP);
  UINTN Middle = Left + (Width + 2) / 2;
  // A triangle replaces the middle of a border only while options are hidden on that side. With 30
  // options and 18 in view, ViewStart 0 gives just the lower one and ViewStart 12 just the upper
  // one.
  for (UINTN Column = Left + 1; Column < Right; Column++) {
    DrawCharAt(Column, Top,
               Column == Middle && ViewStart > 0 ? GEOMETRICSHAPE_UP_TRIANGLE : BOXDRAW_HORIZONTAL);
    DrawCharAt(Column, Bottom,
               Column == Middle && ViewStart + InView < Count ? GEOMETRICSHAPE_DOWN_TRIANGLE
                                                              : BOXDRAW_HORIZONTAL);
  }
  DrawCharAt(Left, Top, BOXDRAW_DOWN_RIGHT);
  DrawCharAt(Right, Top, BOXDRAW_DOWN_LEFT);
  DrawCharAt(Left, Bottom, BOXDRAW_UP_RIGHT);
  DrawCharAt(Right, Bottom, BOXDRAW_UP_LEFT);
  for (UINTN Row = Top + 1; Row < Bottom; Row++) {
    DrawCharAt(Left, Row, BOXDRAW_VERTICAL);
    DrawCharAt(Right, Row, BOXDRAW_VERTICAL);
  }
  LIST_LINK *Link = OptionAt(Head, ViewStart);
  for (UINTN Line = 0; Line < InView && Link != Head; Line++, Link = Link->ForwardLink) {
    CHAR16 *Text = GetFormString(OptionFromLink(Link)->OptionOpCode->Option);
    UINTN Length = StrLen(Text);
    // A text that does not fit is cut in its own buffer. With Width 20 and 25 characters, 15 are
    // kept and the mark makes 18; the result is shorter than the original, so the old size is
    // enough for StrCatS.
    if (Width > 5 && Length > Width - 1) {
      Text[Width - 5] = 0;
      (VOID) StrCatS(Text, Length + 1, kCutMark);
    }
    SetAttribute(ViewStart + Line == Highlight ? ATTR_SELECTION_HIGHLIGHT : ATTR_POPUP);
    DrawTextAt(Left + 2, Top + 1 + Line, Text);
    FreePool(Text);
  }
}

}  // namespace

// The opcode's own length decides whether the field is there; a shorter opcode gives 0, which
// makes ArrayEntries report no capacity.
UINTN MaxContainersOf(const DISPLAY_STATEMENT *Statement) {
  if (Statement->OpCode->Length <= offsetof(EFI_IFR_ORDERED_LIST, MaxContainers)) {
    return 0;
  }
  return ((const UINT8 *)Statement->OpCode)[offsetof(EFI_IFR_ORDERED_LIST, MaxContainers)];
}

UINTN ArrayEntrySize(UINT8 Type) {
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
      return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16:
      return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32:
      return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64:
      return 8;
    default:
      return 0;
  }
}

UINT64 GetArrayEntry(const VOID *Array, UINT8 Type, UINTN Index) {
  ASSERT(Array != nullptr);
  UINTN Size = ArrayEntrySize(Type);
  if (Array == nullptr || Size == 0) {
    return 0;
  }
  // Value starts at 0 and the entry fills its low bytes, as UEFI runs little-endian: for 16-bit
  // entries index 2 reads bytes 4 and 5, and 34 12 becomes 0x1234.
  UINT64 Value = 0;
  CopyMem(&Value, (const UINT8 *)Array + Index * Size, Size);
  return Value;
}

// Keeps only the low bytes that the type has room for, so 0x1234 stored as an 8-bit entry becomes
// 0x34. Index is not checked against the array; the caller must keep it in range.
VOID SetArrayEntry(UINT64 Value, UINTN Index, UINT8 Type, VOID *Array) {
  ASSERT(Array != nullptr);
  UINTN Size = ArrayEntrySize(Type);
  if (Array == nullptr || Size == 0) {
    return;
  }
  CopyMem((UINT8 *)Array + Index * Size, &Value, Size);
}

// Writes just the member of the type's width and leaves the other bytes of Destination alone. Any
// other type asserts and copies nothing.
VOID CopyValueByType(UINT8 Type, const EFI_IFR_TYPE_VALUE *Source,
                     EFI_IFR_TYPE_VALUE *Destination) {
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN:
      Destination->u8 = Source->u8;
      break;
    case EFI_IFR_TYPE_NUM_SIZE_16:
      Destination->u16 = Source->u16;
      break;
    case EFI_IFR_TYPE_NUM_SIZE_32:
      Destination->u32 = Source->u32;
      break;
    case EFI_IFR_TYPE_NUM_SIZE_64:
      Destination->u64 = Source->u64;
      break;
    default:
      ASSERT(FALSE);
      break;
  }
}

EFI_STATUS ReadSelectionInput(DISPLAY_MENU_OPTION *MenuOption) {
  DISPLAY_STATEMENT *Statement = MenuOption->Statement;
  LIST_LINK *Head = &Statement->OptionList;
  UINTN Count = CountOptions(Head);
  // An empty list must leave here, because the first link would be Head itself and the type below
  // is read from the first option.
  if (Count == 0) {
    return EFI_DEVICE_ERROR;
  }
  BOOLEAN Ordered = Statement->OpCode->OpCode == EFI_IFR_ORDERED_LIST_OP;
  UINT8 Type = OptionFromLink(Head->ForwardLink)->OptionOpCode->Type;
  UINTN Capacity = 0;
  UINTN Highlight = 0;
  if (Ordered) {
    UINTN Entries = ArrayEntries(Statement, Type, &Capacity);
    // Going from the last entry to the first and moving each match to the head ends with the
    // array's order in front: options 1, 2, 3 with {3, 1} become 3, 1, 2. Options outside the
    // array follow in their old order.
    for (UINTN Index = Entries; Index-- > 0;) {
      LIST_LINK *Link =
          OptionWithEntry(Head, GetArrayEntry(Statement->CurrentValue.Buffer, Type, Index));
      if (Link != nullptr) {
        RemoveListNode(Link);
        InsertNodeAtHead(Head, Link);
      }
    }
  } else {
    QUESTION_OPTION_ENTRY *Current = FindOptionByValue(&Statement->CurrentValue, Statement);
    UINTN Index = 0;
    for (LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink, Index++) {
      // When no option matches the current value, Highlight stays 0 and the first option is
      // offered.
      if (Current != nullptr && OptionFromLink(Link) == Current) {
        Highlight = Index;
      }
    }
  }

  UINTN Longest = 0;
  for (LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    CHAR16 *Text = GetFormString(OptionFromLink(Link)->OptionOpCode->Option);
    UINTN Cells = GetDisplayWidth(Text) / 2 - 1;
    Longest = Cells > Longest ? Cells : Longest;
    FreePool(Text);
  }
  UINTN AreaWidth = StatementArea.RightColumn - StatementArea.LeftColumn;
  UINTN Width = Longest + 5;
  // A box too wide for the area shrinks so that its two borders still fit: an area of 40 columns
  // limits Width to 38.
  if (AreaWidth < Width + 2) {
    Width = AreaWidth > 2 ? AreaWidth - 2 : 1;
  }
  UINTN Left = StatementArea.LeftColumn + (AreaWidth - 2 - Width) / 2;
  UINTN Top;
  UINTN Bottom;
  UINTN InView;
  UINTN Rows = StatementArea.BottomRow - StatementArea.TopRow;
  // Two rows go to the borders. With 20 rows, 30 options fill the area and show 18 at a time,
  // while 5 options get a box of 7 rows that starts 6 rows down.
  if (Count > Rows - 2) {
    Top = StatementArea.TopRow;
    Bottom = StatementArea.BottomRow - 1;
    InView = Rows - 2;
  } else {
    Top = StatementArea.TopRow + (Rows - Count - 2) / 2;
    Bottom = Top + Count + 1;
    InView = Count;
  }
  // Scrolls just far enough to put the current option on the last visible row: Highlight 20 with
  // 18 in view starts at 3 and shows 3 to 20.
  UINTN ViewStart = Highlight >= InView ? Highlight - InView + 1 : 0;

  UINTN SavedAttribute = CurrentAttribute();
  for (;;) {
    DrawSelectionBox(Head, Count, Highlight, ViewStart, InView, Left, Width, Top, Bottom);
    EFI_INPUT_KEY Key;
    WaitForKey(&Key);
    if (Key.ScanCode == SCAN_UP || (Ordered && Key.UnicodeChar == u'+')) {
      if (Highlight == 0) {
        continue;
      }
      // Here the key was '+': the option trades places with the one above it, and the decrement
      // below keeps the highlight on the moved option.
      if (Key.ScanCode != SCAN_UP) {
        LIST_LINK *Link = OptionAt(Head, Highlight);
        (VOID) SwapListNodes(Link->BackLink, Link);
      }
      Highlight--;
      if (Highlight < ViewStart) {
        ViewStart--;
      }
    } else if (Key.ScanCode == SCAN_DOWN || (Ordered && Key.UnicodeChar == u'-')) {
      if (Highlight + 1 >= Count) {
        continue;
      }
      if (Key.ScanCode != SCAN_DOWN) {
        LIST_LINK *Link = OptionAt(Head, Highlight);
        (VOID) SwapListNodes(Link, Link->ForwardLink);
      }
      Highlight++;
      // The highlight moves one option per key, so scrolling by one is enough to keep it in view.
      if (Highlight >= ViewStart + InView) {
        ViewStart++;
      }
    } else if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      SetAttribute(SavedAttribute);
      if (Ordered) {
        UINT16 Bytes = Statement->CurrentValue.BufferLen;
        auto *Array = (UINT8 *)AllocateZeroedPool(Bytes > 0 ? Bytes : 1);
        ASSERT(Array != nullptr);
        if (Array == nullptr) {
          return EFI_DEVICE_ERROR;
        }
        UINTN Index = 0;
        // Writes the list's order until the options or the slots run out. Slots left over stay 0
        // from the zeroed allocation, which ArrayEntries reads as the end of the values.
        for (LIST_LINK *Link = Head->ForwardLink; Link != Head && Index < Capacity;
             Link = Link->ForwardLink, Index++) {
          SetArrayEntry(EntryOf(OptionFromLink(Link)->OptionOpCode), Index, Type, Array);
        }
        // The same bytes as before count as no change, so the new array is freed and nothing is
        // handed over.
        if (Statement->CurrentValue.Buffer != nullptr &&
            CompareMem(Array, Statement->CurrentValue.Buffer, Bytes) == 0) {
          FreePool(Array);
          return EFI_DEVICE_ERROR;
        }
        gUserInput->InputValue.Type = Statement->CurrentValue.Type;
        // The array now belongs to gUserInput and must not be freed here.
        gUserInput->InputValue.Buffer = Array;
        gUserInput->InputValue.BufferLen = Bytes;
        return EFI_SUCCESS;
      }
      const EFI_IFR_ONE_OF_OPTION *Option = OptionFromLink(OptionAt(Head, Highlight))->OptionOpCode;
      QUESTION_VALUE Value;
      OptionValue(Option, &Value);
      gUserInput->InputValue.Type = Option->Type;
      QUESTION_VALUE Current = Statement->CurrentValue;
      // Both values are given the option's type so that ValueToUint64 reads them in the same way
      // before they are compared.
      Current.Type = Option->Type;
      if (ValueToUint64(&Value) == ValueToUint64(&Current)) {
        return EFI_DEVICE_ERROR;
      }
      CopyValueByType(Option->Type, &Value.Value, &gUserInput->InputValue.Value);
      return EFI_SUCCESS;
    } else if (Key.ScanCode == SCAN_ESC) {
      SetAttribute(SavedAttribute);
      // The swaps were made in the statement's own list, so leaving without a choice has to
      // reorder it. EFI_NOT_FOUND tells the caller that some array value had no option.
      if (Ordered && EFI_ERROR(RestoreArrayOrder(Statement, Type))) {
        return EFI_NOT_FOUND;
      }
      return EFI_DEVICE_ERROR;
    }
  }
}
