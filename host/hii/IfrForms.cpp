// The checked walk over the form packages of a package list.
#include "host/hii/IfrForms.h"

#include <cstdio>
#include <cstring>

#include "Guid/IfrExtension.h"

namespace kest::hii {

namespace {

// Turns the form packages of a package list into form sets, forms, statements, stores and
// conditions, refusing the list at the first malformed opcode. ReadIfrForms copies the list and
// gives each form package to a new Reader, whose Package checks every opcode's length before
// OpCode acts on it. OpCode keeps a stack of open scopes, which decides what an opcode belongs to.
// The results point into the copied bytes, so those must stay unchanged for as long as the results
// are used.
constexpr size_t kMaxScopeDepth = 64;
// Bounds the operands an expression holds at one time, and with them the stack EvaluateCondition
// needs; the number of opcodes is not bounded by it.
constexpr size_t kMaxExpressionDepth = 64;

// Put together from single bytes because opcodes have no alignment: 34 12 gives 0x1234.
UINT16 Read16(const UINT8 *At) { return UINT16(At[0] | At[1] << 8); }
// The high half is widened before the shift; as a promoted int, 0x8000 shifted by 16 would
// overflow.
UINT32 Read32(const UINT8 *At) { return UINT32(Read16(At)) | UINT32(Read16(At + 2)) << 16; }
EFI_GUID ReadGuid(const UINT8 *At) {
  EFI_GUID Guid;
  std::memcpy(&Guid, At, sizeof(Guid));
  return Guid;
}

bool IsStatement(UINT8 Op) {
  switch (Op) {
    case EFI_IFR_SUBTITLE_OP:
    case EFI_IFR_TEXT_OP:
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_RESET_BUTTON_OP:
    case EFI_IFR_REF_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_ORDERED_LIST_OP:
    case EFI_IFR_GUID_OP:
      return true;
    default:
      return false;
  }
}

// True just for the statements that carry a question header. Reader::Statement reads the
// question's fields at bytes 6 to 12 on the strength of this answer, so an opcode without that
// header must not be let in.
bool IsQuestion(UINT8 Op) {
  return IsStatement(Op) && Op != EFI_IFR_SUBTITLE_OP && Op != EFI_IFR_TEXT_OP &&
         Op != EFI_IFR_RESET_BUTTON_OP && Op != EFI_IFR_GUID_OP;
}

// How many values an expression opcode takes from the stack; -1 for no expression opcode.
int ExpressionOperands(UINT8 Op) {
  // These counts must match what EvaluateCondition pops. An opcode added here also needs a case
  // there, or its default branch takes it for a two-operand opcode.
  switch (Op) {
    case EFI_IFR_TRUE_OP:
    case EFI_IFR_FALSE_OP:
    case EFI_IFR_ZERO_OP:
    case EFI_IFR_ONE_OP:
    case EFI_IFR_UINT8_OP:
    case EFI_IFR_UINT16_OP:
    case EFI_IFR_UINT32_OP:
    case EFI_IFR_UINT64_OP:
    case EFI_IFR_EQ_ID_VAL_OP:
    case EFI_IFR_EQ_ID_ID_OP:
    case EFI_IFR_EQ_ID_VAL_LIST_OP:
    case EFI_IFR_QUESTION_REF1_OP:
      return 0;
    case EFI_IFR_NOT_OP:
      return 1;
    case EFI_IFR_AND_OP:
    case EFI_IFR_OR_OP:
    case EFI_IFR_EQUAL_OP:
    case EFI_IFR_NOT_EQUAL_OP:
    case EFI_IFR_GREATER_THAN_OP:
    case EFI_IFR_GREATER_EQUAL_OP:
    case EFI_IFR_LESS_THAN_OP:
    case EFI_IFR_LESS_EQUAL_OP:
      return 2;
    default:
      return -1;
  }
}

// The least length of an opcode whose fixed fields the browser reads; with the opcode's bytes,
// as far as the fixed part says more (the width of a number, the count of a list).
UINTN MinimumLength(const UINT8 *OpCode, UINTN Length) {
  UINT8 Op = OpCode[0];
  switch (Op) {
    case EFI_IFR_FORM_SET_OP:
      // The low two bits of byte 22 count the class GUIDs that follow. The byte is read only once
      // Length covers it; until then the fixed size is answer enough to refuse the opcode. One
      // class GUID asks for 23 + 16 = 39 bytes.
      return Length < sizeof(EFI_IFR_FORM_SET) ? sizeof(EFI_IFR_FORM_SET)
                                               : sizeof(EFI_IFR_FORM_SET) + 16 * (OpCode[22] & 3);
    case EFI_IFR_FORM_OP:
      return sizeof(EFI_IFR_FORM);
    case EFI_IFR_FORM_MAP_OP:
      return sizeof(EFI_IFR_FORM_MAP);
    case EFI_IFR_SUBTITLE_OP:
      return sizeof(EFI_IFR_SUBTITLE);
    case EFI_IFR_TEXT_OP:
      return sizeof(EFI_IFR_TEXT);
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_NUMERIC_OP:
      // Three numbers (minimum, maximum, step) follow the flags in byte 13, each 1, 2, 4 or 8
      // bytes wide. A size code of 2 means 4 bytes each, so 14 + 3 * 4 = 26.
      return Length < 14 ? 14 : 14 + 3 * (UINTN(1) << (OpCode[13] & EFI_IFR_NUMERIC_SIZE));
    case EFI_IFR_CHECKBOX_OP:
      return sizeof(EFI_IFR_CHECKBOX);
    case EFI_IFR_PASSWORD_OP:
      return sizeof(EFI_IFR_PASSWORD);
    case EFI_IFR_ACTION_OP:
      // Stops before QuestionConfig, so an action without that field is accepted.
      return offsetof(EFI_IFR_ACTION, QuestionConfig);
    case EFI_IFR_RESET_BUTTON_OP:
      return sizeof(EFI_IFR_RESET_BUTTON);
    case EFI_IFR_REF_OP:
      return sizeof(EFI_IFR_REF);
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
      return sizeof(EFI_IFR_DATE);
    case EFI_IFR_STRING_OP:
      return sizeof(EFI_IFR_STRING);
    case EFI_IFR_ORDERED_LIST_OP:
      return sizeof(EFI_IFR_ORDERED_LIST);
    case EFI_IFR_ONE_OF_OPTION_OP: {
      if (Length < 6) {
        return 6;
      }
      int Width = IfrValueWidth(OpCode[5]);
      // A type of unknown width gets a minimum above the maximum opcode length, which makes
      // Package refuse it. A 4-byte date value needs 6 + 4 = 10 bytes.
      return Width < 0 ? EFI_IFR_MAX_OPCODE_LENGTH + 1 : 6 + UINTN(Width);
    }
    case EFI_IFR_DEFAULT_OP: {
      if (Length < 5) {
        return 5;
      }
      int Width = IfrValueWidth(OpCode[4]);
      return Width < 0 ? EFI_IFR_MAX_OPCODE_LENGTH + 1 : 5 + UINTN(Width);
    }
    case EFI_IFR_VARSTORE_OP:
      // The one byte more is room for at least the NUL of an empty name; OpCode checks that the
      // NUL is there.
      return offsetof(EFI_IFR_VARSTORE, Name) + 1;
    case EFI_IFR_VARSTORE_EFI_OP:
      return offsetof(EFI_IFR_VARSTORE_EFI, Name) + 1;
    case EFI_IFR_VARSTORE_NAME_VALUE_OP:
      return sizeof(EFI_IFR_VARSTORE_NAME_VALUE);
    case EFI_IFR_DEFAULTSTORE_OP:
      return sizeof(EFI_IFR_DEFAULTSTORE);
    case EFI_IFR_REFRESH_OP:
      return sizeof(EFI_IFR_REFRESH);
    case EFI_IFR_INCONSISTENT_IF_OP:
    case EFI_IFR_NO_SUBMIT_IF_OP:
      return sizeof(EFI_IFR_INCONSISTENT_IF);
    case EFI_IFR_WARNING_IF_OP:
      return sizeof(EFI_IFR_WARNING_IF);
    case EFI_IFR_EQ_ID_VAL_OP:
    case EFI_IFR_EQ_ID_ID_OP:
      return sizeof(EFI_IFR_EQ_ID_VAL);
    case EFI_IFR_EQ_ID_VAL_LIST_OP:
      // EvaluateCondition trusts the count in bytes 4 and 5 when it walks the list, so the values
      // must fit: a count of 3 needs 6 + 2 * 3 = 12 bytes.
      return Length < 6 ? 6 : 6 + 2 * UINTN(Read16(OpCode + 4));
    case EFI_IFR_QUESTION_REF1_OP:
      return sizeof(EFI_IFR_QUESTION_REF1);
    case EFI_IFR_UINT8_OP:
      return 3;
    case EFI_IFR_UINT16_OP:
      return 4;
    case EFI_IFR_UINT32_OP:
      return 6;
    case EFI_IFR_UINT64_OP:
      return 10;
    case EFI_IFR_GUID_OP:
      return sizeof(EFI_IFR_GUID);
    default:
      return sizeof(EFI_IFR_OP_HEADER);
  }
}

// Reads one package. A new Reader starts with no open scope, form set or form, so nothing carries
// over from one package to the next.
class Reader {
 public:
  Reader(IfrForms *Out, std::string *Error) : Out_(Out), Error_(Error) {}

  bool Package(UINTN Start, UINTN End);

 private:
  // Skipped marks a scope whose contents are passed over; its frame is still needed so that its
  // end opcode closes the right scope.
  enum class Frame { FormSet, Form, Statement, Condition, Check, Skipped };
  struct Scope {
    Frame Kind;
    size_t Index = 0;                     // the statement, condition or check
    IfrExpression *Expression = nullptr;  // while the scope's expression is being read
    size_t Depth = 0;                     // values the expression has left so far
  };

  // Returns false so that a caller can report and leave in one statement. The offset may be the
  // end of the bytes, when a scope is left open, and then 0 stands in for the opcode.
  bool Fail(UINTN Offset, const char *What) {
    char Text[160];
    std::snprintf(Text, sizeof(Text), "opcode 0x%02X at byte %zu: %s",
                  Offset < Out_->Bytes.size() ? Out_->Bytes[Offset] : 0, size_t(Offset), What);
    *Error_ = Text;
    return false;
  }
  bool OpCode(UINTN Offset, UINTN Length);
  bool Expression(Scope &Top, UINTN Offset, bool *Taken);
  bool Statement(UINTN Offset, UINTN Length, bool Scoped);
  IfrStatement *EnclosingStatement(size_t *Frame = nullptr);
  std::vector<size_t> ConditionsFrom(size_t Frame) const;
  bool Push(Scope Entered, UINTN Offset) {
    if (Stack_.size() >= kMaxScopeDepth) {
      return Fail(Offset, "scopes nested too deep");
    }
    Stack_.push_back(Entered);
    return true;
  }

  IfrForms *Out_;
  std::string *Error_;
  std::vector<Scope> Stack_;
  // Set_ and Form_ are the open form set and form, null outside one; OpCode clears them when their
  // scope ends.
  IfrFormSet *Set_ = nullptr;
  IfrForm *Form_ = nullptr;
};

// Looks from the innermost scope outwards, past conditions and checks, and stops at the form. The
// pointer it returns is good only until the form's next statement is added, since that may move
// the vector.
IfrStatement *Reader::EnclosingStatement(size_t *Frame) {
  for (size_t Index = Stack_.size(); Index-- > 0;) {
    if (Stack_[Index].Kind == Reader::Frame::Statement) {
      if (Frame != nullptr) {
        *Frame = Index;
      }
      return &Form_->Statements[Stack_[Index].Index];
    }
    if (Stack_[Index].Kind == Reader::Frame::Form) {
      break;
    }
  }
  return nullptr;
}

// Gives indexes into the form set's Conditions, outermost first, for the scopes from First up to
// the innermost.
std::vector<size_t> Reader::ConditionsFrom(size_t First) const {
  std::vector<size_t> Conditions;
  for (size_t Index = First; Index < Stack_.size(); Index++) {
    if (Stack_[Index].Kind == Frame::Condition) {
      Conditions.push_back(Stack_[Index].Index);
    }
  }
  return Conditions;
}

// An opcode while Top's expression is open: taken into it when it is an expression opcode, else
// the expression must be whole.
bool Reader::Expression(Scope &Top, UINTN Offset, bool *Taken) {
  const UINT8 *Op = Out_->Bytes.data() + Offset;
  int Operands = ExpressionOperands(Op[0]);
  *Taken = Operands >= 0;
  if (!*Taken) {
    // Depth is 1 only for a whole expression: an empty one leaves 0, and two values without an
    // operator leave 2.
    if (Top.Depth != 1) {
      return Fail(Offset, "the expression before it does not leave one value");
    }
    // Closes the expression but not its scope. OpCode then handles this same opcode as the first
    // one the condition or check contains, or as its end.
    Top.Expression = nullptr;
    return true;
  }
  if ((Op[1] & 0x80) != 0) {
    return Fail(Offset, "an expression opcode with a scope is not supported");
  }
  // Checked before the subtraction below, which would wrap round otherwise; it is also why
  // EvaluateCondition can pop without looking.
  if (Top.Depth < size_t(Operands)) {
    return Fail(Offset, "the expression has too few operands");
  }
  // The operands go and one result comes: from a depth of 2, AND leaves 2 - 2 + 1 = 1, while a
  // constant raises it to 3.
  Top.Depth = Top.Depth - size_t(Operands) + 1;
  if (Top.Depth > kMaxExpressionDepth) {
    return Fail(Offset, "the expression is nested too deep");
  }
  Top.Expression->OpCodes.push_back(Op);
  return true;
}

bool Reader::Statement(UINTN Offset, UINTN Length, bool Scoped) {
  const UINT8 *Op = Out_->Bytes.data() + Offset;
  size_t ParentFrame = 0;
  IfrStatement *Parent = EnclosingStatement(&ParentFrame);
  size_t FormFrame = 0;
  // Ends without a bound of its own because OpCode calls this only while a form is open, so a Form
  // frame is on the stack.
  while (Stack_[FormFrame].Kind != Frame::Form) {
    FormFrame++;
  }
  IfrStatement Added;
  Added.OpCode = reinterpret_cast<const EFI_IFR_OP_HEADER *>(Op);
  Added.Op = Op[0];
  Added.Length = Length;
  // Counted from the form inwards: conditions around the form itself are not among them, those
  // around an enclosing statement are.
  Added.Conditions = ConditionsFrom(FormFrame);
  if (IsQuestion(Op[0])) {
    Added.IsQuestion = true;
    Added.QuestionId = Read16(Op + 6);
    Added.VarStoreId = Read16(Op + 8);
    Added.VarOffset = Read16(Op + 10);
    Added.QuestionFlags = Op[12];
  }
  size_t Index = Form_->Statements.size();
  if (Parent != nullptr) {
    Added.IsNested = true;
    Added.Parent = Stack_[ParentFrame].Index;
    // Must come before the push to Statements below, which may move the statements and leave
    // Parent dangling. For the same reason nested statements are kept as indexes.
    Parent->Nested.push_back(Index);
  }
  Form_->Statements.push_back(std::move(Added));
  // A statement without a scope cannot contain anything, so it gets no frame and the next opcode
  // belongs to the scope around it.
  return !Scoped || Push({Frame::Statement, Index}, Offset);
}

// The order of the steps matters. An open expression sees the opcode first, then scope ends are
// handled, and only then are skipped scopes passed over; otherwise their ends would be skipped too
// and they would never close.
bool Reader::OpCode(UINTN Offset, UINTN Length) {
  const UINT8 *Op = Out_->Bytes.data() + Offset;
  bool Scoped = (Op[1] & 0x80) != 0;
  if (!Stack_.empty() && Stack_.back().Expression != nullptr) {
    bool Taken = false;
    if (!Expression(Stack_.back(), Offset, &Taken)) {
      return false;
    }
    if (Taken) {
      return true;
    }
  }
  if (Op[0] == EFI_IFR_END_OP) {
    if (Stack_.empty()) {
      return Fail(Offset, "an end without a scope to close");
    }
    if (Stack_.back().Kind == Frame::Form) {
      Form_ = nullptr;
    } else if (Stack_.back().Kind == Frame::FormSet) {
      Set_ = nullptr;
    }
    Stack_.pop_back();
    return true;
  }
  if (!Stack_.empty() && Stack_.back().Kind == Frame::Skipped) {
    // Scopes inside a skipped scope get frames as well, so that each end is matched with its own
    // opening.
    return !Scoped || Push({Frame::Skipped}, Offset);
  }
  if (Op[0] != EFI_IFR_FORM_SET_OP && Set_ == nullptr) {
    return Fail(Offset, "outside a form set");
  }
  switch (Op[0]) {
    case EFI_IFR_FORM_SET_OP: {
      if (Set_ != nullptr || !Scoped) {
        return Fail(Offset, "a form set must open a scope of its own at the top");
      }
      // ReadIfrForms reserves room for as many form sets as the list's bytes could hold, so adding
      // one does not move the earlier ones.
      IfrFormSet &Set = Out_->FormSets.emplace_back();
      Set.OpCode = reinterpret_cast<const EFI_IFR_FORM_SET *>(Op);
      Set.Guid = ReadGuid(Op + 2);
      Set.Title = Read16(Op + 18);
      Set.Help = Read16(Op + 20);
      for (UINTN Class = 0; Class < UINTN(Op[22] & 3); Class++) {
        Set.Classes.push_back(ReadGuid(Op + 23 + 16 * Class));
      }
      // The form set's own opcode leads this list; GUID opcodes found outside its forms follow it.
      Set.OutOfScope.push_back(&Set.OpCode->Header);
      Set_ = &Set;
      return Push({Frame::FormSet}, Offset);
    }
    case EFI_IFR_FORM_OP:
    case EFI_IFR_FORM_MAP_OP: {
      if (Form_ != nullptr || !Scoped) {
        return Fail(Offset, "a form must open a scope of its own in the form set");
      }
      // Adding a form may move the earlier ones, which does no harm: Form_ is null here, so no
      // pointer to a form is in use.
      IfrForm &Form = Set_->Forms.emplace_back();
      Form.Id = Read16(Op + 2);
      // A form map may end right after its id, at 4 bytes, and then has a title of 0.
      Form.Title = Length >= 6 ? Read16(Op + 4) : 0;
      Form_ = &Form;
      return Push({Frame::Form}, Offset);
    }
    case EFI_IFR_VARSTORE_OP:
    case EFI_IFR_VARSTORE_EFI_OP:
    case EFI_IFR_VARSTORE_NAME_VALUE_OP: {
      IfrStore Store{};
      Store.Op = Op[0];
      // Stays 0 for a name/value store, which has no name field to read.
      UINTN NameAt = 0;
      if (Op[0] == EFI_IFR_VARSTORE_OP) {
        Store.Guid = ReadGuid(Op + 2);
        Store.Id = Read16(Op + 18);
        Store.Size = Read16(Op + 20);
        NameAt = offsetof(EFI_IFR_VARSTORE, Name);
      } else {
        Store.Id = Read16(Op + 2);
        Store.Guid = ReadGuid(Op + 4);
        if (Op[0] == EFI_IFR_VARSTORE_EFI_OP) {
          Store.Attributes = Read32(Op + 20);
          Store.Size = Read16(Op + 24);
          NameAt = offsetof(EFI_IFR_VARSTORE_EFI, Name);
        }
      }
      if (NameAt != 0) {
        UINTN End = NameAt;
        while (End < Length && Op[End] != 0) {
          // Widens each byte to one char16_t without decoding it.
          Store.Name.push_back(char16_t(Op[End++]));
        }
        if (End == Length) {
          return Fail(Offset, "the store's name has no NUL");
        }
      }
      // Unique ids make FindStore's first match the only one.
      if (Store.Id == 0 || Set_->FindStore(Store.Id) != nullptr) {
        return Fail(Offset, "a store id of 0 or given twice");
      }
      Set_->Stores.push_back(std::move(Store));
      return !Scoped || Push({Frame::Skipped}, Offset);
    }
    case EFI_IFR_DEFAULTSTORE_OP:
      Set_->DefaultStores.push_back(Read16(Op + 4));
      return !Scoped || Push({Frame::Skipped}, Offset);
    case EFI_IFR_SUPPRESS_IF_OP:
    case EFI_IFR_GRAY_OUT_IF_OP:
    case EFI_IFR_DISABLE_IF_OP: {
      if (!Scoped) {
        return Fail(Offset, "a condition without a scope");
      }
      IfrConditionKind Kind = Op[0] == EFI_IFR_SUPPRESS_IF_OP   ? IfrConditionKind::Suppress
                              : Op[0] == EFI_IFR_GRAY_OUT_IF_OP ? IfrConditionKind::GrayOut
                                                                : IfrConditionKind::Disable;
      size_t Index = Set_->Conditions.size();
      Set_->Conditions.push_back({Kind, {}});
      // The conditions are complete before anything is read from them: the vector does not grow
      // while an expression is open, since an expression holds no condition.
      return Push({Frame::Condition, Index, &Set_->Conditions[Index].Expression}, Offset);
    }
    case EFI_IFR_INCONSISTENT_IF_OP:
    case EFI_IFR_NO_SUBMIT_IF_OP:
    case EFI_IFR_WARNING_IF_OP: {
      if (!Scoped) {
        return Fail(Offset, "a check without a scope");
      }
      IfrStatement *Owner = Form_ != nullptr ? EnclosingStatement() : nullptr;
      // A condition between the question and the check does no harm, as EnclosingStatement looks
      // past it.
      if (Owner == nullptr || !Owner->IsQuestion) {
        return Fail(Offset, "a check outside a question");
      }
      Owner->Checks.push_back({Op, {}});
      // The pointer to the new check's expression stays good while it is read: until it closes,
      // expression opcodes go only into its own list, and neither Checks nor Statements grows.
      return Push({Frame::Check, Owner->Checks.size() - 1, &Owner->Checks.back().Expression},
                  Offset);
    }
    default:
      break;
  }
  IfrStatement *Owner = Form_ != nullptr ? EnclosingStatement() : nullptr;
  switch (Op[0]) {
    case EFI_IFR_ONE_OF_OPTION_OP:
      if (Owner != nullptr &&
          (Owner->Op == EFI_IFR_ONE_OF_OP || Owner->Op == EFI_IFR_ORDERED_LIST_OP)) {
        size_t Frame = 0;
        EnclosingStatement(&Frame);
        // Takes only the conditions between the question and the option, as those around the
        // question are already in its own list. With form, condition 0, question, condition 1
        // open, the question has {0} and the option {1}.
        Owner->Options.push_back(
            {reinterpret_cast<const EFI_IFR_ONE_OF_OPTION *>(Op), ConditionsFrom(Frame + 1)});
      }
      return !Scoped || Push({Frame::Skipped}, Offset);
    case EFI_IFR_DEFAULT_OP:
      // A default that opens a scope is not recorded, and what its scope holds is skipped.
      if (Owner != nullptr && Owner->IsQuestion && !Scoped) {
        // The value runs from byte 5 to the opcode's end, so a buffer, whose type gives no width,
        // gets its size from Length. A 9-byte default has 4 value bytes.
        Owner->Defaults.push_back({Read16(Op + 2), Op[4], Op + 5, Length - 5});
      }
      return !Scoped || Push({Frame::Skipped}, Offset);
    case EFI_IFR_REFRESH_OP:
      if (Owner != nullptr) {
        Owner->RefreshInterval = Op[2];
      }
      return !Scoped || Push({Frame::Skipped}, Offset);
    case EFI_IFR_LOCKED_OP:
      if (Owner != nullptr) {
        Owner->Locked = true;
      }
      return !Scoped || Push({Frame::Skipped}, Offset);
    case EFI_IFR_MODAL_TAG_OP:
      if (Form_ != nullptr) {
        Form_->Modal = true;
      }
      return !Scoped || Push({Frame::Skipped}, Offset);
    default:
      break;
  }
  if (IsStatement(Op[0])) {
    if (Form_ != nullptr) {
      return Statement(Offset, Length, Scoped);
    }
    // A GUID opcode is the one statement allowed outside a form; it is kept with the form set.
    if (Op[0] != EFI_IFR_GUID_OP) {
      return Fail(Offset, "a statement outside a form");
    }
    Set_->OutOfScope.push_back(reinterpret_cast<const EFI_IFR_OP_HEADER *>(Op));
  }
  // Opcodes without a case of their own are passed over together with their scopes, not refused.
  return !Scoped || Push({Frame::Skipped}, Offset);
}

// Start and End must lie within Out_->Bytes. Every opcode is measured twice before it is read,
// against the package and against its own fields.
bool Reader::Package(UINTN Start, UINTN End) {
  for (UINTN Offset = Start; Offset < End;) {
    if (End - Offset < sizeof(EFI_IFR_OP_HEADER)) {
      return Fail(Offset, "a partial opcode header at the package's end");
    }
    const UINT8 *Op = Out_->Bytes.data() + Offset;
    // The top bit of the byte is the scope flag and the rest the length: 0x86 is 6 bytes with a
    // scope.
    UINTN Length = Op[1] & 0x7F;
    // The lower bound also keeps the loop moving, since a length of 0 would stay on the same
    // opcode for ever.
    if (Length < sizeof(EFI_IFR_OP_HEADER) || Length > End - Offset) {
      return Fail(Offset, "its length runs past the package or is below 2");
    }
    if (Length < MinimumLength(Op, Length)) {
      return Fail(Offset, "shorter than its fields");
    }
    if (!OpCode(Offset, Length)) {
      return false;
    }
    Offset += Length;
  }
  if (!Stack_.empty()) {
    return Fail(End, "a scope is still open at the package's end");
  }
  return true;
}

}  // namespace

// The bytes a value of this type takes in an option or default. 0 and -1 differ: a buffer has no
// fixed width and is accepted, an unknown type makes MinimumLength refuse the opcode.
int IfrValueWidth(UINT8 Type) {
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN:
      return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16:
    case EFI_IFR_TYPE_STRING:
    case EFI_IFR_TYPE_ACTION:
      return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32:
    case EFI_IFR_TYPE_DATE:
      return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64:
      return 8;
    case EFI_IFR_TYPE_TIME:
      return 3;
    case EFI_IFR_TYPE_BUFFER:
      return 0;
    case EFI_IFR_TYPE_REF:
      return sizeof(EFI_HII_REF);
    default:
      return -1;
  }
}

// The reader does not refuse a form id given twice; the first form with it wins. The pointer is
// good until Forms changes.
const IfrForm *IfrFormSet::FindForm(EFI_FORM_ID Id) const {
  for (const IfrForm &Form : Forms) {
    if (Form.Id == Id) {
      return &Form;
    }
  }
  return nullptr;
}

const IfrStore *IfrFormSet::FindStore(EFI_VARSTORE_ID Id) const {
  for (const IfrStore &Store : Stores) {
    if (Store.Id == Id) {
      return &Store;
    }
  }
  return nullptr;
}

// Returns all form sets or nothing: on failure the result is null and *Error says why; on success
// *Error is left as it was. Error must not be null. A list without form packages gives an empty
// result, not a failure.
std::unique_ptr<IfrForms> ReadIfrForms(const UINT8 *List, UINTN Size, std::string *Error) {
  auto Forms = std::make_unique<IfrForms>();
  constexpr UINTN kListHeader = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  if (List == nullptr || Size < kListHeader) {
    *Error = "the package list is shorter than its header";
    return nullptr;
  }
  // The length follows the 16-byte GUID of the list header.
  UINTN Length = Read32(List + 16);
  if (Length < kListHeader || Length > Size) {
    *Error = "the package list's length runs past its bytes";
    return nullptr;
  }
  // Copies only the list's stated length and drops bytes after it. The results point into this
  // copy, so the caller's buffer is not needed afterwards.
  Forms->Bytes.assign(List, List + Length);
  // Form sets are added while the packages are read; nothing points into the vector of form
  // sets until every package is read, except the reader's own pointer, renewed per package.
  Forms->FormSets.reserve(Length / sizeof(EFI_IFR_FORM_SET) + 1);
  for (UINTN Offset = kListHeader; Offset < Length;) {
    if (Length - Offset < sizeof(EFI_HII_PACKAGE_HEADER)) {
      *Error = "a partial package header at the list's end";
      return nullptr;
    }
    UINT32 Header = Read32(Forms->Bytes.data() + Offset);
    // The low 24 bits are the length, header included, and the top 8 the type: 0x02000040 is a
    // form package of 0x40 bytes.
    UINTN PackageLength = Header & 0x00FFFFFF;
    UINT8 Type = UINT8(Header >> 24);
    if (PackageLength < sizeof(EFI_HII_PACKAGE_HEADER) || PackageLength > Length - Offset) {
      *Error = "a package's length runs past the list or is below its header";
      return nullptr;
    }
    // Packages behind the end package are not read. A list that simply runs out without one is
    // accepted too.
    if (Type == EFI_HII_PACKAGE_END) {
      break;
    }
    if (Type == EFI_HII_PACKAGE_FORMS) {
      Reader Package(Forms.get(), Error);
      if (!Package.Package(Offset + sizeof(EFI_HII_PACKAGE_HEADER), Offset + PackageLength)) {
        return nullptr;
      }
    }
    Offset += PackageLength;
  }
  return Forms;
}

}  // namespace kest::hii
