// The HII configuration access protocol that a page's driver publishes: its stores' values as
// configuration strings, and the browser's calls back into the page (UEFI 2.10, 35.5).
#pragma once

#include "Uefi/Ifr.h"

// Lets the forms browser read, write and notify a page through one table of functions.
// ExtractConfig answers a request string with the values asked for, and RouteConfig takes a
// configuration string back into the stores. Callback reports an event on a question: Action says
// which event, Value carries the question's value both ways, and ActionRequest returns what the
// browser should do next.
inline constexpr EFI_GUID gEfiHiiConfigAccessProtocolGuid = {
    0x330D4706, 0xF2A0, 0x4E4F, {0xA3, 0x69, 0xB6, 0x6F, 0xA8, 0xD5, 0x43, 0x85}};

using EFI_BROWSER_ACTION = UINTN;
// Sent before a new value is accepted; an error returned from Callback makes the browser keep the
// old one.
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_CHANGING = 0;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_CHANGED = 1;
// Sent when the browser fetches a question's value, so the page can replace it through Value.
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_RETRIEVE = 2;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_FORM_OPEN = 3;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_FORM_CLOSE = 4;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_SUBMITTED = 5;
// The default actions ask the page for a default value. The action is the default class plus
// 0x1000, so the safe class, 2, arrives as 0x1002.
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_DEFAULT_STANDARD = 0x1000;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING = 0x1001;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_DEFAULT_SAFE = 0x1002;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_DEFAULT_PLATFORM = 0x2000;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_DEFAULT_HARDWARE = 0x3000;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_DEFAULT_FIRMWARE = 0x4000;

// What the page asks the browser to do after a callback.
using EFI_BROWSER_ACTION_REQUEST = UINTN;
// These requests are alternatives and not bits to be combined: RESET | SUBMIT would be 1 | 2 = 3,
// which is EXIT.
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_NONE = 0;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_RESET = 1;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_SUBMIT = 2;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_EXIT = 3;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT = 4;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT = 5;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_FORM_APPLY = 6;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD = 7;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_RECONNECT = 8;
inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_QUESTION_APPLY = 9;

// Declared ahead because the function types below take a pointer to the table that is itself built
// from them.
struct EFI_HII_CONFIG_ACCESS_PROTOCOL;

// Results is allocated by the page and freed by the caller; *Progress points into the string
// given, at its end on success or where the fault was found.
using EFI_HII_ACCESS_EXTRACT_CONFIG =
    EFI_STATUS(EFIAPI *)(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST CHAR16 *Request,
                         EFI_STRING *Progress, EFI_STRING *Results);
using EFI_HII_ACCESS_ROUTE_CONFIG = EFI_STATUS(EFIAPI *)(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                         CONST CHAR16 *Configuration,
                                                         EFI_STRING *Progress);
using EFI_HII_ACCESS_FORM_CALLBACK =
    EFI_STATUS(EFIAPI *)(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                         EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                         EFI_BROWSER_ACTION_REQUEST *ActionRequest);

// The member order is the binary interface between separately built drivers, so members can't be
// moved. This is the address of the table, which lets a driver embed it in its own context and
// find that context again from This.
struct EFI_HII_CONFIG_ACCESS_PROTOCOL {
  [[nodiscard]] EFI_HII_ACCESS_EXTRACT_CONFIG ExtractConfig;
  [[nodiscard]] EFI_HII_ACCESS_ROUTE_CONFIG RouteConfig;
  [[nodiscard]] EFI_HII_ACCESS_FORM_CALLBACK Callback;
};
// Three pointers of 8 bytes each, so the header builds only for 64-bit targets.
static_assert(sizeof(EFI_HII_CONFIG_ACCESS_PROTOCOL) == 24);
static_assert(offsetof(EFI_HII_CONFIG_ACCESS_PROTOCOL, RouteConfig) == 8);
static_assert(offsetof(EFI_HII_CONFIG_ACCESS_PROTOCOL, Callback) == 16);
