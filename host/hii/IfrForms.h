// The form sets of a package list as the form browser walks them: forms, statements with their
// options, defaults, checks and the conditions around them, stores and default stores. The
// bytes come from the HII database, so from any driver: every package and opcode length, every
// opcode's fixed fields and every scope is checked before anything is read or kept.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Uefi/Ifr.h"

namespace kest::hii {

inline constexpr UINT8 EFI_IFR_MODAL_TAG_OP = 0x61;

// A postfix expression: its opcodes in order, each checked for length; evaluating them leaves
// exactly one value (the reader made sure of that).
struct IfrExpression {
  std::vector<const UINT8 *> OpCodes;
};

enum class IfrConditionKind { Suppress, GrayOut, Disable };

struct IfrCondition {
  IfrConditionKind Kind;
  IfrExpression Expression;
};

struct IfrOption {
  const EFI_IFR_ONE_OF_OPTION *OpCode;
  std::vector<size_t> Conditions;  // indexes into IfrFormSet::Conditions
};

struct IfrDefault {
  EFI_DEFAULT_ID Id;
  UINT8 Type;
  const UINT8 *Value;
  UINTN Length;  // bytes at Value
};

// An inconsistent-if, no-submit-if or warning-if of a question.
struct IfrCheck {
  const UINT8 *OpCode;
  IfrExpression Expression;
};

struct IfrStatement {
  const EFI_IFR_OP_HEADER *OpCode;
  UINT8 Op;
  UINTN Length;
  std::vector<size_t> Conditions;  // those around the statement, outermost first
  bool Locked = false;
  UINT8 RefreshInterval = 0;
  std::vector<IfrOption> Options;
  std::vector<IfrDefault> Defaults;
  std::vector<IfrCheck> Checks;
  // Statements in this one's scope (indexes into the form's Statements), and the one it is in.
  std::vector<size_t> Nested;
  bool IsNested = false;
  size_t Parent = 0;  // when IsNested
  // Questions only.
  bool IsQuestion = false;
  EFI_QUESTION_ID QuestionId = 0;
  EFI_VARSTORE_ID VarStoreId = 0;
  UINT16 VarOffset = 0;
  UINT8 QuestionFlags = 0;
};

struct IfrForm {
  EFI_FORM_ID Id;
  EFI_STRING_ID Title;
  bool Modal = false;
  std::vector<IfrStatement> Statements;
};

struct IfrStore {
  UINT8 Op;  // EFI_IFR_VARSTORE_OP, EFI_IFR_VARSTORE_EFI_OP or EFI_IFR_VARSTORE_NAME_VALUE_OP
  EFI_VARSTORE_ID Id;
  EFI_GUID Guid;
  UINT16 Size;
  UINT32 Attributes;
  std::u16string Name;
};

struct IfrFormSet {
  const EFI_IFR_FORM_SET *OpCode;
  EFI_GUID Guid;
  EFI_STRING_ID Title;
  EFI_STRING_ID Help;
  std::vector<EFI_GUID> Classes;
  std::vector<IfrStore> Stores;
  std::vector<EFI_DEFAULT_ID> DefaultStores;
  std::vector<IfrCondition> Conditions;
  // Opcodes of the form set outside every form (the form-set opcode, extension GUID opcodes).
  std::vector<const EFI_IFR_OP_HEADER *> OutOfScope;
  std::vector<IfrForm> Forms;

  const IfrForm *FindForm(EFI_FORM_ID Id) const;
  const IfrStore *FindStore(EFI_VARSTORE_ID Id) const;
};

// The form sets of every form package of a package list, over a copy of its bytes that the
// opcode pointers point into.
struct IfrForms {
  std::vector<UINT8> Bytes;
  std::vector<IfrFormSet> FormSets;
};

// Reads a package list (header, packages, end package) of Size bytes. nullptr, with *Error
// saying what is wrong and where, for a list that is not well formed.
std::unique_ptr<IfrForms> ReadIfrForms(const UINT8 *List, UINTN Size, std::string *Error);

// The width in bytes of a value of an IFR value type in an option or default (0 for a buffer,
// whose bytes run to the opcode's end); -1 for a type that no value opcode may have.
int IfrValueWidth(UINT8 Type);

}  // namespace kest::hii
