// The dependency-expression compiler: a recursive-descent parser that emits postfix byte code.
#include "tools/fvbuild/Depex.h"

#include <cctype>
#include <stdexcept>

#include "tools/fvbuild/Guid.h"

namespace kest::fvbuild {
namespace {

constexpr uint8_t kPush = 0x02, kAnd = 0x03, kOr = 0x04, kNot = 0x05, kTrue = 0x06, kFalse = 0x07,
                  kEnd = 0x08;

// Each level emits its operands before its operator, which yields postfix order without a tree: "A
// AND (B OR NOT C)" becomes push A, push B, push C, NOT, OR, AND, END.
class Parser {
 public:
  explicit Parser(const std::string &Text) : Text_(Text) {}

  std::vector<uint8_t> Compile() {
    Or();
    Skip();
    // Or returns at the first word it cannot use, so a stray ')' or a second operand without an
    // operator, as in "TRUE TRUE", is caught here.
    if (Position_ != Text_.size()) {
      Fail("unexpected text");
    }
    Out_.push_back(kEnd);
    return Out_;
  }

 private:
  void Or() {
    And();
    // The operator is emitted inside the loop, so chains group to the left: A OR B OR C gives A B
    // OR C OR.
    while (Keyword("OR")) {
      And();
      Out_.push_back(kOr);
    }
  }
  void And() {
    Unary();
    while (Keyword("AND")) {
      Unary();
      Out_.push_back(kAnd);
    }
  }
  void Unary() {
    Skip();
    if (Keyword("NOT")) {
      // Recurses into Unary and not Or, so NOT takes just the next operand: NOT TRUE AND FALSE
      // gives TRUE NOT FALSE AND.
      Unary();
      Out_.push_back(kNot);
    } else if (Keyword("TRUE")) {
      Out_.push_back(kTrue);
    } else if (Keyword("FALSE")) {
      Out_.push_back(kFalse);
    } else if (Position_ < Text_.size() && Text_[Position_] == '(') {
      Position_++;
      Or();
      Skip();
      if (Position_ >= Text_.size() || Text_[Position_] != ')') {
        Fail("')' expected");
      }
      Position_++;
    } else {
      size_t Start = Position_;
      while (Position_ < Text_.size() &&
             (std::isxdigit((unsigned char)Text_[Position_]) || Text_[Position_] == '-')) {
        Position_++;
      }
      EFI_GUID_BYTES Guid;
      if (!ParseGuid(Text_.substr(Start, Position_ - Start), &Guid)) {
        // Goes back to the start of the operand so that Fail reports its column and not the end of
        // the scanned digits. An empty run ends up here too, because ParseGuid wants 36
        // characters.
        Position_ = Start;
        Fail("GUID, TRUE, FALSE, NOT or '(' expected");
      }
      Out_.push_back(kPush);
      Out_.insert(Out_.end(), Guid.begin(), Guid.end());
    }
  }
  bool Keyword(const char *Word) {
    Skip();
    std::string W = Word;
    if (Text_.compare(Position_, W.size(), W) != 0) {
      return false;
    }
    size_t After = Position_ + W.size();
    // A word has to end here, so "ORDER" is not OR while "NOT(" is still NOT. On a mismatch just
    // the blanks are consumed, and the caller can try another word.
    if (After < Text_.size() && std::isalnum((unsigned char)Text_[After])) {
      return false;
    }
    Position_ = After;
    return true;
  }
  void Skip() {
    while (Position_ < Text_.size() && std::isspace((unsigned char)Text_[Position_])) {
      Position_++;
    }
  }
  [[noreturn]] void Fail(const char *What) {
    throw std::runtime_error("depex: " + std::string(What) + " at column " +
                             std::to_string(Position_ + 1) + " of \"" + Text_ + "\"");
  }

  // A reference, so the expression must outlive the parser.
  const std::string &Text_;
  size_t Position_ = 0;
  std::vector<uint8_t> Out_;
};

}  // namespace

std::vector<uint8_t> CompileDepex(const std::string &Expression) {
  return Parser(Expression).Compile();
}

}  // namespace kest::fvbuild
