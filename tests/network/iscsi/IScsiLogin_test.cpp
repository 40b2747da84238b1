// Logins against tgt on loopback: no authentication, one-way and mutual CHAP, wrong secrets;
// and against a listener of the test's own that never answers.
#include "network/iscsi/IScsiLogin.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/network/iscsi/IScsiLoginMachine.h"
#include "tests/network/iscsi/TgtTarget.h"

namespace {

using kest::test::IScsiLoginMachine;
using kest::test::TgtTarget;

// Logs in over real TCP on loopback and checks the status and the session fields that come out.
// Each test starts its own target or listener, aims a machine at its port and calls Login. The
// order matters: what the target demands is set before the login, and Aim comes before the
// credentials and time-outs, since it prepares the attempt they belong to.
constexpr const char *kUser = "kest-initiator";
constexpr const char *kSecret = "initiator-pw12";
constexpr const char *kTargetUser = "kest-target";
constexpr const char *kTargetSecret = "target-pw-3456";

TEST(IScsiLoginTgt, WithoutAuthentication) {
  TgtTarget Target;
  ASSERT_TRUE(Target.Ready()) << "tgtd did not start (scripts/setup installs tgt)";
  IScsiLoginMachine Machine;
  Machine.Aim(Target.Port(), TgtTarget::kTargetName, ISCSI_AUTH_TYPE_NONE);
  ASSERT_EQ(Machine.Login(), EFI_SUCCESS);
  EXPECT_EQ(Machine.Session.State, SESSION_STATE_LOGGED_IN);
  // The target hands out this handle; zero is what an initiator sends to ask for a new session, so
  // it cannot name an established one.
  EXPECT_NE(Machine.Session.Tsih, 0);
  EXPECT_EQ(Machine.Session.NumConns, 1u);
  // tgt's own limits come back through the negotiation.
  EXPECT_EQ(Machine.Session.ErrorRecoveryLevel, 0);
  // The two sides settle on the smaller of their offers, so the test sets a ceiling, not an exact
  // value.
  EXPECT_LE(Machine.Session.FirstBurstLength, 65536u);
  Machine.Logout();
  EXPECT_EQ(Machine.Session.State, SESSION_STATE_FAILED);
  EXPECT_EQ(Machine.Session.NumConns, 0u);
}

TEST(IScsiLoginTgt, ChapOneWayAndMutual) {
  TgtTarget Target;
  ASSERT_TRUE(Target.Ready()) << "tgtd did not start (scripts/setup installs tgt)";
  ASSERT_TRUE(Target.RequireChap(kUser, kSecret));
  IScsiLoginMachine Machine;
  struct Case {
    const char *What;
    UINT8 AuthType;
    const char *Secret;
    EFI_STATUS Status;
  } const OneWay[] = {
      {"right secret", ISCSI_AUTH_TYPE_CHAP, kSecret, EFI_SUCCESS},
      {"wrong secret", ISCSI_AUTH_TYPE_CHAP, "wrong-secret1", EFI_PROTOCOL_ERROR},
      {"no authentication offered", ISCSI_AUTH_TYPE_NONE, kSecret, EFI_PROTOCOL_ERROR},
  };
  // One machine serves all cases, so each round also shows that a refused login leaves nothing
  // behind that spoils the next. The last case still gets the right secret: only the missing CHAP
  // offer can cause its refusal.
  for (const auto &Each : OneWay) {
    Machine.Aim(Target.Port(), TgtTarget::kTargetName, Each.AuthType);
    Machine.Chap(kUser, Each.Secret);
    EXPECT_EQ(Machine.Login(), Each.Status) << Each.What;
    Machine.Logout();
  }
  ASSERT_TRUE(Target.AnswerAs(kTargetUser, kTargetSecret));
  struct Mutual {
    const char *What;
    const char *ReverseName;
    const char *ReverseSecret;
    EFI_STATUS Status;
  } const Mutuals[] = {
      {"right target secret", kTargetUser, kTargetSecret, EFI_SUCCESS},
      {"wrong target secret", kTargetUser, "other-secret-9", EFI_SECURITY_VIOLATION},
      {"another target name", "someone-else", kTargetSecret, EFI_SECURITY_VIOLATION},
  };
  // Here the target accepts the initiator in each case. The failures come from the initiator
  // checking the target's name and response, hence a security violation, not the protocol error of
  // a login the target refuses.
  for (const auto &Each : Mutuals) {
    Machine.Aim(Target.Port(), TgtTarget::kTargetName, ISCSI_AUTH_TYPE_CHAP);
    Machine.MutualChap(kUser, kSecret, Each.ReverseName, Each.ReverseSecret);
    EXPECT_EQ(Machine.Login(), Each.Status) << Each.What;
    if (Each.Status == EFI_SUCCESS) {
      EXPECT_NE(Machine.Session.Tsih, 0);
    }
    Machine.Logout();
  }
}

TEST(IScsiLoginTgt, UnknownTargetNameIsRefused) {
  TgtTarget Target;
  ASSERT_TRUE(Target.Ready()) << "tgtd did not start (scripts/setup installs tgt)";
  IScsiLoginMachine Machine;
  Machine.Aim(Target.Port(), "iqn.2026-12.org.kest:nothing-here", ISCSI_AUTH_TYPE_NONE);
  EXPECT_EQ(Machine.Login(), EFI_PROTOCOL_ERROR);
}

// A listener that takes connections and never says anything: each login try ends after the
// connect time-out, and the tries are one plus ConnectRetryCount.
TEST(IScsiLoginSilent, TimesOutAndRetries) {
  // Non-blocking, so that the accept loop below ends when the queue is empty instead of hanging.
  int Listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in Address = {};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(Listener, reinterpret_cast<sockaddr *>(&Address), sizeof(Address)), 0);
  // The kernel completes connections up to the backlog without an accept, so each try connects and
  // then waits for a login response.
  ASSERT_EQ(listen(Listener, 8), 0);
  // Port 0 was bound, so the kernel chose one; it is read back here.
  socklen_t Length = sizeof(Address);
  ASSERT_EQ(getsockname(Listener, reinterpret_cast<sockaddr *>(&Address), &Length), 0);
  IScsiLoginMachine Machine;
  Machine.Aim(ntohs(Address.sin_port), TgtTarget::kTargetName, ISCSI_AUTH_TYPE_NONE);
  Machine.Attempt.ConnectTimeout = 200;
  Machine.Attempt.ConnectRetryCount = 2;
  EXPECT_EQ(Machine.Login(), EFI_TIMEOUT);
  // Connections the initiator has given up stay queued until accepted, so they can be counted
  // after Login returns: 1 first try + 2 retries = 3.
  int Accepted = 0;
  for (;;) {
    int Peer = accept4(Listener, nullptr, nullptr, 0);
    if (Peer < 0) {
      break;
    }
    Accepted++;
    close(Peer);
  }
  EXPECT_EQ(Accepted, 3);
  close(Listener);
}

}  // namespace
