// A tgt daemon of the test's own on 127.0.0.1 (or another address of the test's): a free port, a
// control port and a backing file named after the test process, one target with one disk LUN, CHAP
// accounts on request.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace kest::test {

class TgtTarget {
 public:
  static constexpr const char *kTargetName = "iqn.2026-12.org.kest:disk";
  // Starts tgtd and waits until it answers; Ready() tells whether it did.
  explicit TgtTarget(unsigned long long DiskBytes = 64ull << 20,
                     const std::string &Address = "127.0.0.1");
  ~TgtTarget();
  TgtTarget(const TgtTarget &) = delete;
  TgtTarget &operator=(const TgtTarget &) = delete;

  bool Ready() const { return Ready_; }
  unsigned short Port() const { return Port_; }
  const std::filesystem::path &Disk() const { return Disk_; }
  // One-way CHAP: the initiator must log in as User with Secret.
  bool RequireChap(const std::string &User, const std::string &Secret);
  // Mutual CHAP: the target answers as User with Secret.
  bool AnswerAs(const std::string &User, const std::string &Secret);
  // tgtadm with the daemon's control port; TRUE when it succeeds.
  bool Admin(const std::string &Arguments) const;

 private:
  pid_t Pid_ = -1;
  unsigned short Port_ = 0;
  int ControlPort_ = 0;
  std::filesystem::path Disk_;
  bool Ready_ = false;
};

}  // namespace kest::test
