// Events, TPLs and timers on the virtual clock.
#include "host/dxe/Events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kest::dxe::Clock;
using kest::dxe::EventServices;

// Exercises events, task priority levels and timers against a clock that moves when a test tells
// it to. Make creates an event whose notify is Record, and Record writes its name, the current
// level and the time to Log. A test then signals events, changes the level or advances the clock,
// and compares the log. Since notifies run inside those calls, no threads or real waiting are
// involved. A notify can also signal another event or close its own, which covers nested calls.
class EventsTest : public testing::Test {
 protected:
  // The context of one event. Tests look it up by name after Make and switch on the extra actions.
  struct Notified {
    EventsTest *Test;
    std::string Name;
    // What the notify does besides recording itself.
    EFI_EVENT SignalAlso = nullptr;
    // Lets the notify close the event it is running for, which the services must survive.
    bool CloseSelf = false;
  };

  // Entries read name@level/time, so "timer@8/1000" is a notify at TPL_CALLBACK at clock value
  // 1000. The entry is written before the extra actions, so a notify started from here is logged
  // after its cause.
  static VOID EFIAPI Record(EFI_EVENT Event, VOID *Context) {
    auto *Self = static_cast<Notified *>(Context);
    EventsTest *Test = Self->Test;
    Test->Log.push_back(Self->Name + "@" + std::to_string(Test->Events.CurrentTpl()) + "/" +
                        std::to_string(Test->Time.Now()));
    if (Self->SignalAlso != nullptr) {
      EXPECT_EQ(Test->Events.SignalEvent(Self->SignalAlso), EFI_SUCCESS);
    }
    if (Self->CloseSelf) {
      EXPECT_EQ(Test->Events.CloseEvent(Event), EFI_SUCCESS);
    }
  }

  EFI_EVENT Make(UINT32 Type, EFI_TPL Tpl, const std::string &Name,
                 const EFI_GUID *Group = nullptr) {
    // The event keeps a raw pointer to this context. Separate allocation holds its address steady
    // while the vector grows.
    Contexts.push_back(std::make_unique<Notified>(Notified{this, Name}));
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(Events.CreateEvent(Type, Tpl, Record, Contexts.back().get(), Group, &Event),
              EFI_SUCCESS);
    return Event;
  }
  // Returns the first context with the name, so a test that uses this needs unique names. An
  // unknown name throws, which fails the test at once.
  Notified &ContextOf(const std::string &Name) {
    for (auto &Context : Contexts) {
      if (Context->Name == Name) return *Context;
    }
    throw std::runtime_error(Name);
  }

  // Time must stay declared before Events, which is constructed from it. The virtual clock begins
  // at 0, hence the "/0" in logs of tests that do not advance it.
  Clock Time{Clock::Kind::Virtual};
  EventServices Events{Time};
  std::vector<std::unique_ptr<Notified>> Contexts;
  std::vector<std::string> Log;
};

TEST_F(EventsTest, NotifiesRunHighestLevelFirstWhenTheTplDrops) {
  EFI_EVENT Callback1 = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "callback1");
  EFI_EVENT Callback2 = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "callback2");
  EFI_EVENT Notify = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "notify");
  EFI_EVENT Level20 = Make(EVT_NOTIFY_SIGNAL, 20, "level20");

  // At the highest level nothing can run, so all four signals pile up before the first notify.
  EFI_TPL Old = Events.RaiseTpl(TPL_HIGH_LEVEL);
  EXPECT_EQ(Old, TPL_APPLICATION);
  // The signal order is mixed on purpose: the level must decide first, and the order of signalling
  // only between the two callbacks.
  for (EFI_EVENT Event : {Callback1, Notify, Callback2, Level20}) {
    EXPECT_EQ(Events.SignalEvent(Event), EFI_SUCCESS);
  }
  EXPECT_TRUE(Log.empty()) << "nothing runs at TPL_HIGH_LEVEL";
  // Dropping to 16 releases what lies strictly above 16. Level 20 runs, while the notify at 16
  // itself has to wait.
  Events.RestoreTpl(TPL_NOTIFY);
  EXPECT_EQ(Log, (std::vector<std::string>{"level20@20/0"}));
  // Going back to 4 releases the rest: level 16 first, then the two at level 8 in the order they
  // were signalled.
  Events.RestoreTpl(Old);
  EXPECT_EQ(Log, (std::vector<std::string>{"level20@20/0", "notify@16/0", "callback1@8/0",
                                           "callback2@8/0"}));
  EXPECT_EQ(Events.CurrentTpl(), TPL_APPLICATION);
}

TEST_F(EventsTest, AHigherNotifySignalledFromALowerOneRunsAtOnce) {
  EFI_EVENT First = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "first");
  EFI_EVENT Second = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "second");
  EFI_EVENT Urgent = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "urgent");
  ContextOf("first").SignalAlso = Urgent;
  // Raising the level queues both callbacks, so "second" is already waiting when "first" signals
  // "urgent". Level 16 interrupts level 8, which puts "urgent" between them.
  EFI_TPL Old = Events.RaiseTpl(TPL_CALLBACK);
  EXPECT_EQ(Events.SignalEvent(First), EFI_SUCCESS);
  EXPECT_EQ(Events.SignalEvent(Second), EFI_SUCCESS);
  Events.RestoreTpl(Old);
  EXPECT_EQ(Log, (std::vector<std::string>{"first@8/0", "urgent@16/0", "second@8/0"}));
}

TEST_F(EventsTest, SignalAtOrBelowTheCurrentLevelWaitsAndSignalsOnce) {
  EFI_EVENT Event = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "event");
  EFI_TPL Old = Events.RaiseTpl(TPL_CALLBACK);
  EXPECT_EQ(Events.SignalEvent(Event), EFI_SUCCESS);
  // The event is already pending, so this second signal adds nothing and the notify runs once.
  EXPECT_EQ(Events.SignalEvent(Event), EFI_SUCCESS);
  EXPECT_TRUE(Log.empty());
  Events.RestoreTpl(Old);
  EXPECT_EQ(Log.size(), 1u);
  // Signalled again after its notify ran, it runs again.
  EXPECT_EQ(Events.SignalEvent(Event), EFI_SUCCESS);
  // The event had returned to the unsignalled state when its notify ran. At application level the
  // new signal runs it immediately.
  EXPECT_EQ(Log.size(), 2u);
}

TEST_F(EventsTest, GroupMembersAreSignalledTogetherAndAClosedOneLeaves) {
  constexpr EFI_GUID Group = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EFI_EVENT A = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "a", &Group);
  EFI_EVENT B = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "b", &Group);
  Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "other");
  // Signalling one member signals its whole group, so "a" runs as well, while "other" has no group
  // and stays quiet.
  EXPECT_EQ(Events.SignalEvent(B), EFI_SUCCESS);
  EXPECT_EQ(Log, (std::vector<std::string>{"a@8/0", "b@8/0"}));
  EXPECT_EQ(Events.CloseEvent(A), EFI_SUCCESS);
  Events.SignalGroup(Group);
  EXPECT_EQ(Log.back(), "b@8/0");
  // Two entries came from the first signal and one from the second, so the closed event did not
  // run again.
  EXPECT_EQ(Log.size(), 3u);
}

TEST_F(EventsTest, ANotifyMayCloseItsOwnEvent) {
  EFI_EVENT Event = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "once");
  ContextOf("once").CloseSelf = true;
  // The signal still reports success although the event is gone by the time it returns. Its handle
  // is invalid from then on.
  EXPECT_EQ(Events.SignalEvent(Event), EFI_SUCCESS);
  EXPECT_FALSE(Events.IsEvent(Event));
  EXPECT_EQ(Events.SignalEvent(Event), EFI_INVALID_PARAMETER);
}

TEST_F(EventsTest, CreateEventRefusesBadCombinations) {
  struct Row {
    const char *Name;
    UINT32 Type;
    EFI_TPL Tpl;
    bool WithNotify;
    EFI_STATUS Expected;
  };
  // A notify level must lie strictly between TPL_APPLICATION and TPL_HIGH_LEVEL. Rows without a
  // notify pass with level 0, so the level matters only when there is something to run. Wait and
  // signal exclude each other, and either signal or wait may not use unknown bits.
  constexpr Row kRows[] = {
      {"plain", 0, 0, false, EFI_SUCCESS},
      {"timer", EVT_TIMER, 0, false, EFI_SUCCESS},
      {"timer and signal", EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, EFI_SUCCESS},
      {"wait", EVT_NOTIFY_WAIT, TPL_NOTIFY, true, EFI_SUCCESS},
      {"wait and signal", EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true,
       EFI_INVALID_PARAMETER},
      {"unknown bit", 0x1000, 0, false, EFI_INVALID_PARAMETER},
      {"signal without notify", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, EFI_INVALID_PARAMETER},
      {"notify at application", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, EFI_INVALID_PARAMETER},
      {"notify at high level", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, EFI_INVALID_PARAMETER},
  };
  for (const Row &Row : kRows) {
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(Events.CreateEvent(Row.Type, Row.Tpl, Row.WithNotify ? Record : nullptr, nullptr,
                                 nullptr, &Event),
              Row.Expected)
        << Row.Name;
  }
  // The arguments are those of the accepted "plain" row except for the missing output pointer.
  EXPECT_EQ(Events.CreateEvent(0, 0, nullptr, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  constexpr EFI_GUID Group = {};
  EFI_EVENT Event = nullptr;
  // This event type already stands for a predefined group, so naming a group as well is refused.
  EXPECT_EQ(Events.CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, Record, nullptr, &Group,
                               &Event),
            EFI_INVALID_PARAMETER);
}

TEST_F(EventsTest, RelativeTimerFiresWhenItsTimeComes) {
  EFI_EVENT Timer = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "timer");
  ASSERT_EQ(Events.SetTimer(Timer, TimerRelative, 1000), EFI_SUCCESS);
  Events.Advance(999);
  EXPECT_TRUE(Log.empty());
  // One step passes the due time by 4999. The clock stops at 1000 for the notify and then
  // continues to 5999.
  Events.Advance(5000);
  EXPECT_EQ(Log, (std::vector<std::string>{"timer@8/1000"}))
      << "fires at its own time, not the step's end";
  EXPECT_EQ(Time.Now(), 5999u);
  Events.Advance(100000);
  EXPECT_EQ(Log.size(), 1u) << "a relative timer fires once";
}

TEST_F(EventsTest, PeriodicTimerFiresEveryPeriodUntilCancelled) {
  EFI_EVENT Timer = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "tick");
  ASSERT_EQ(Events.SetTimer(Timer, TimerPeriodic, 250), EFI_SUCCESS);
  // The end of the step counts: with a period of 250, the timer due exactly at 1000 still fires,
  // giving four entries.
  Events.Advance(1000);
  EXPECT_EQ(Log,
            (std::vector<std::string>{"tick@8/250", "tick@8/500", "tick@8/750", "tick@8/1000"}));
  ASSERT_EQ(Events.SetTimer(Timer, TimerCancel, 0), EFI_SUCCESS);
  Events.Advance(1000);
  EXPECT_EQ(Log.size(), 4u);
  // Cancel, periodic and relative are 0, 1 and 2, so 3 is not a valid delay type.
  EXPECT_EQ(Events.SetTimer(Timer, static_cast<EFI_TIMER_DELAY>(3), 1), EFI_INVALID_PARAMETER);
  EFI_EVENT Plain = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "plain");
  // An event created without EVT_TIMER cannot be given a time.
  EXPECT_EQ(Events.SetTimer(Plain, TimerRelative, 1), EFI_INVALID_PARAMETER);
}

TEST_F(EventsTest, TimersDueWhileInterruptsAreOffFireWhenTheLevelDrops) {
  EFI_EVENT Timer = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "late");
  ASSERT_EQ(Events.SetTimer(Timer, TimerRelative, 10), EFI_SUCCESS);
  EFI_TPL Old = Events.RaiseTpl(TPL_HIGH_LEVEL);
  Events.Advance(100);
  EXPECT_TRUE(Log.empty());
  Events.RestoreTpl(Old);
  // The timer was due at 10, but the log shows 100, the clock value when the level finally
  // dropped.
  EXPECT_EQ(Log, (std::vector<std::string>{"late@8/100"}));
}

TEST_F(EventsTest, StallMovesTheClockAndRunsTimersOnTheWay) {
  EFI_EVENT Timer = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "during");
  ASSERT_EQ(Events.SetTimer(Timer, TimerRelative, 5000), EFI_SUCCESS);
  // Stall counts microseconds and the clock counts units of 100 ns, so 1000 becomes 10000. The
  // timer at 5000 falls halfway through.
  EXPECT_EQ(Events.Stall(1000), EFI_SUCCESS);
  EXPECT_EQ(Time.Now(), 10000u);
  EXPECT_EQ(Log, (std::vector<std::string>{"during@16/5000"}));
}

TEST_F(EventsTest, CheckEventClearsTheSignalAndRunsTheWaitNotify) {
  EFI_EVENT Plain = nullptr;
  ASSERT_EQ(Events.CreateEvent(0, 0, nullptr, nullptr, nullptr, &Plain), EFI_SUCCESS);
  EXPECT_EQ(Events.CheckEvent(Plain), EFI_NOT_READY);
  ASSERT_EQ(Events.SignalEvent(Plain), EFI_SUCCESS);
  EXPECT_EQ(Events.CheckEvent(Plain), EFI_SUCCESS);
  // A successful check uses up the signal, so the same question asked again gets EFI_NOT_READY.
  EXPECT_EQ(Events.CheckEvent(Plain), EFI_NOT_READY);

  // A wait notify runs on each check that finds the event not signalled; here it signals it.
  EFI_EVENT Wait = Make(EVT_NOTIFY_WAIT, TPL_CALLBACK, "poll");
  // The event signals itself from its own notify. CheckEvent therefore has to look at the state
  // again after the notify, or this check would report not ready.
  ContextOf("poll").SignalAlso = Wait;
  EXPECT_EQ(Events.CheckEvent(Wait), EFI_SUCCESS);
  EXPECT_EQ(Log, (std::vector<std::string>{"poll@8/0"}));

  EFI_EVENT Signal = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "signal");
  // Events with a signal notify cannot be polled, since running the notify is what uses up their
  // signal.
  EXPECT_EQ(Events.CheckEvent(Signal), EFI_INVALID_PARAMETER);
}

TEST_F(EventsTest, WaitForEventReturnsTheFirstEventToFire) {
  EFI_EVENT Slow = nullptr;
  EFI_EVENT Fast = nullptr;
  ASSERT_EQ(Events.CreateEvent(EVT_TIMER, 0, nullptr, nullptr, nullptr, &Slow), EFI_SUCCESS);
  ASSERT_EQ(Events.CreateEvent(EVT_TIMER, 0, nullptr, nullptr, nullptr, &Fast), EFI_SUCCESS);
  ASSERT_EQ(Events.SetTimer(Slow, TimerRelative, 9000), EFI_SUCCESS);
  ASSERT_EQ(Events.SetTimer(Fast, TimerRelative, 3000), EFI_SUCCESS);
  EFI_EVENT Both[] = {Slow, Fast};
  // 99 is no valid position in the array, so an index that was not written would be noticed.
  UINTN Index = 99;
  // The wait moves the virtual clock to the nearest due time, 3000, and returns the position of
  // Fast. That timer is then spent, so the second wait runs on to 9000 and Slow.
  EXPECT_EQ(Events.WaitForEvent(2, Both, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 1u);
  EXPECT_EQ(Time.Now(), 3000u);
  EXPECT_EQ(Events.WaitForEvent(2, Both, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  EXPECT_EQ(Time.Now(), 9000u);

  EFI_EVENT Signal = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "signal");
  EFI_EVENT WithSignal[] = {Slow, Signal};
  EXPECT_EQ(Events.WaitForEvent(2, WithSignal, &Index), EFI_INVALID_PARAMETER);
  // On this refusal the index names the entry that cannot be waited for. It held 0 before the
  // call.
  EXPECT_EQ(Index, 1u);
  // Waiting is allowed at application level alone, so the same array that worked above is refused
  // here.
  EFI_TPL Old = Events.RaiseTpl(TPL_CALLBACK);
  EXPECT_EQ(Events.WaitForEvent(1, Both, &Index), EFI_UNSUPPORTED);
  Events.RestoreTpl(Old);
  EXPECT_EQ(Events.WaitForEvent(0, Both, &Index), EFI_INVALID_PARAMETER);
}

TEST_F(EventsTest, APollerCanEndAWait) {
  EFI_EVENT Key = nullptr;
  ASSERT_EQ(Events.CreateEvent(0, 0, nullptr, nullptr, nullptr, &Key), EFI_SUCCESS);
  int Polls = 0;
  // The poller stands for outside input that arrives during a wait. It returns true on the call in
  // which it signals the event and false on the earlier ones.
  Events.AddPoller([&] {
    if (++Polls == 3) {
      EXPECT_EQ(Events.SignalEvent(Key), EFI_SUCCESS);
      return true;
    }
    return false;
  });
  EFI_EVENT Ticker = nullptr;
  ASSERT_EQ(Events.CreateEvent(EVT_TIMER, 0, nullptr, nullptr, nullptr, &Ticker), EFI_SUCCESS);
  // The ticker is not among the awaited events. It gives the wait a running timer while Key itself
  // has none.
  ASSERT_EQ(Events.SetTimer(Ticker, TimerPeriodic, 0), EFI_SUCCESS);
  UINTN Index = 1;
  EXPECT_EQ(Events.WaitForEvent(1, &Key, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  EXPECT_EQ(Polls, 3);
}

TEST_F(EventsTest, MisusedTplsStopTheRun) {
  // The two raises happen in the child process of the death check, so this process stays at
  // TPL_APPLICATION and the restore below really does aim above the current level.
  EXPECT_DEATH(
      {
        (void)Events.RaiseTpl(TPL_NOTIFY);
        (void)Events.RaiseTpl(TPL_CALLBACK);
      },
      "RaiseTPL to a level below the current one");
  EXPECT_DEATH(Events.RestoreTpl(TPL_NOTIFY), "RestoreTPL to a level above the current one");
  EFI_EVENT Never = nullptr;
  ASSERT_EQ(Events.CreateEvent(0, 0, nullptr, nullptr, nullptr, &Never), EFI_SUCCESS);
  UINTN Index = 0;
  // With no timer set and no poller added, the virtual clock has nothing to move towards. The wait
  // ends the run with a message instead of looping forever.
  EXPECT_DEATH((void)Events.WaitForEvent(1, &Never, &Index),
               "WaitForEvent waits for events that nothing can signal");
}

}  // namespace
