// Protocol-arrival events: the first signal and later installations.
#include "support/uefi/ProtocolArrivalEvent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "support/uefi/ProtocolLookup.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/support/uefi/AssertTexts.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

using kest::test::AssertTexts;
using kest::test::ImagePlatform;
using testing::ElementsAre;

// These tests run CreateProtocolArrivalEvent on a simulated ImagePlatform, with OnWidget as the
// notify function and a Watcher as its context. Creating the event signals it once, so OnWidget
// can pick up an instance installed beforehand. Each later Install of the widget signals it again,
// and OnWidget drains the new arrivals through the registration. The Watcher collects the
// interfaces and the TPL of each run, which the tests compare with the platform's event records.
constexpr EFI_GUID WidgetGuid = {
    0x1D3C0C9A, 0x52F1, 0x4C4B, {0x9E, 0x10, 0x6B, 0x2C, 0x83, 0x44, 0x7A, 0x01}};

// What a driver's notify function does: take every instance that arrived since its last call,
// and on the first call the one installed before it registered.
struct Watcher {
  VOID *Registration = nullptr;
  bool Started = false;
  std::vector<VOID *> Seen;
  std::vector<EFI_TPL> Levels;
};

VOID EFIAPI OnWidget(EFI_EVENT Event, VOID *Context) {
  auto *Self = (Watcher *)Context;
  Self->Levels.push_back(ImagePlatform::Current().Tpl());
  if (!Self->Started) {
    Self->Started = true;
    // The registration reports only later installations, so an instance that was already there
    // needs this plain lookup.
    if (VOID *Earlier = LocateProtocolInterface(&WidgetGuid)) {
      Self->Seen.push_back(Earlier);
    }
  }
  VOID *Interface = nullptr;
  // One signal may stand for several arrivals, so the loop runs until the lookup fails. It needs a
  // registration written before the first signal: with a null one LocateProtocol would return the
  // first instance again and again.
  while (!EFI_ERROR(gBS->LocateProtocol(&WidgetGuid, Self->Registration, &Interface))) {
    Self->Seen.push_back(Interface);
  }
}

TEST(ProtocolArrivalEvent, SeesEarlierInstancesOnceAndEachLaterOne) {
  ImagePlatform Firmware;
  int First = 1, Second = 2, Third = 3;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Firmware.Install(&Handle, WidgetGuid, &First), EFI_SUCCESS);

  Watcher Watch;
  EFI_EVENT Event = CreateProtocolArrivalEvent(&WidgetGuid, OnWidget, &Watch, &Watch.Registration);
  ASSERT_NE(Event, nullptr);
  EXPECT_NE(Watch.Registration, nullptr);
  EXPECT_THAT(Watch.Seen, ElementsAre(&First));

  // A null handle asks for a new one; the same protocol cannot be installed twice on one handle.
  Handle = nullptr;
  ASSERT_EQ(Firmware.Install(&Handle, WidgetGuid, &Second), EFI_SUCCESS);
  Handle = nullptr;
  ASSERT_EQ(Firmware.Install(&Handle, WidgetGuid, &Third), EFI_SUCCESS);
  EXPECT_THAT(Watch.Seen, ElementsAre(&First, &Second, &Third));
  // A notify-signal event at TPL_CALLBACK, run once at creation and once per arrival.
  ASSERT_EQ(Firmware.Events.size(), 1u);
  EXPECT_EQ(Firmware.Events[0].Handle, Event);
  EXPECT_EQ(Firmware.Events[0].Type, EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(Firmware.Events[0].NotifyTpl, TPL_CALLBACK);
  EXPECT_THAT(Watch.Levels, ElementsAre(TPL_CALLBACK, TPL_CALLBACK, TPL_CALLBACK));
  EXPECT_THAT(AssertTexts(), ElementsAre());
}

TEST(ProtocolArrivalEvent, TheLevelCanBeChosen) {
  ImagePlatform Firmware;
  Watcher Watch;
  ASSERT_NE(
      CreateProtocolArrivalEvent(&WidgetGuid, TPL_NOTIFY, OnWidget, &Watch, &Watch.Registration),
      nullptr);
  ASSERT_EQ(Firmware.Events.size(), 1u);
  EXPECT_EQ(Firmware.Events[0].NotifyTpl, TPL_NOTIFY);
  EXPECT_THAT(Watch.Levels, ElementsAre(TPL_NOTIFY));
  EXPECT_TRUE(Watch.Seen.empty());
}

TEST(ProtocolArrivalEvent, FailuresAreAsserted) {
  ImagePlatform Firmware;
  Watcher Watch;
  Firmware.RegisterNotifyStatus = EFI_OUT_OF_RESOURCES;
  // A failed registration is asserted, yet the event created before it is still returned.
  EXPECT_NE(CreateProtocolArrivalEvent(&WidgetGuid, OnWidget, &Watch, &Watch.Registration),
            nullptr);
  Firmware.CreateEventStatus = EFI_INVALID_PARAMETER;
  EXPECT_EQ(CreateProtocolArrivalEvent(&WidgetGuid, OnWidget, &Watch, &Watch.Registration),
            nullptr);
  EXPECT_THAT(AssertTexts(), ElementsAre("!EFI_ERROR (Status)", "!EFI_ERROR (Status)"));
  // Only the first call left an event behind; the second failed at creation.
  EXPECT_EQ(Firmware.Events.size(), 1u);
}

TEST(EmptyEventNotify, DoesNothing) {
  ImagePlatform Firmware;
  EmptyEventNotify(nullptr, nullptr);
  EXPECT_TRUE(Firmware.PoolRequests.empty());
}

}  // namespace
