// A form package with every statement kind the browser tells apart, conditions over the
// questions, checks, defaults, a goto within and one to a second form set: for the browser's
// tests and as the fuzzers' seed.
#pragma once

#include "support/uefi/IfrBuilder.h"

namespace kest::hii::test {

// Two form sets are put together at compile time into one form package, so the bytes are a
// constant that needs no set-up. The first set has two forms whose questions share one variable
// store, and the check box in form 1 drives the conditions on its neighbours. Form 1 leads to form
// 2 by one goto and to the second form set by another. Question ids, store offsets and form
// numbers refer to one another across the opcodes, so a change to one has to be carried through
// the rest.
constexpr EFI_GUID kFormSetGuid = {0x6A1B2C3D, 0x1111, 0x4222, {0x83, 0x33, 1, 2, 3, 4, 5, 6}};
// Differs from the first GUID in its last six bytes alone, so a comparison that stops early would
// take the two sets for one.
constexpr EFI_GUID kOtherFormSetGuid = {0x6A1B2C3D, 0x1111, 0x4222, {0x83, 0x33, 9, 9, 9, 9, 9, 9}};
constexpr EFI_GUID kClass = {
    0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};

constexpr EFI_QUESTION_ID kBox = 0x100, kChoice = 0x101, kNumber = 0x102, kText = 0x103,
                          kAction = 0x200, kGoto = 0x201, kPassword = 0x300, kGotoOther = 0x202,
                          kOrder = 0x104, kDate = 0x105, kTime = 0x106, kHidden = 0x400;
// The stored questions lie side by side: the box at 0, the choice at 1, the 2-byte number at 2, up
// to 4 characters of 2 bytes at 4 to 11, and the list's three single bytes at 12 to 14. A new
// stored question must fit in these 16 bytes without overlapping them.
constexpr UINT16 kStoreSize = 16;

using ifr::Question;

// The box's value decides what can be used: 0 hides the choice, 1 grays out the number. The number
// runs from 0 to 100 with a default of 7, and two values inside that range fail its checks: 50 is
// inconsistent and 99 blocks submitting.
constexpr auto kForms = ifr::FormPackage(
    ifr::FormSet(
        kFormSetGuid, 1, 1, ifr::Classes(kClass),
        ifr::DefaultStore(1, EFI_HII_DEFAULT_CLASS_STANDARD),
        ifr::VarStore(kFormSetGuid, 1, kStoreSize, "Data"),
        ifr::Form(
            1, 1, ifr::Subtitle(1),
            ifr::CheckBox({.Id = kBox, .VarStore = 1, .Offset = 0, .Prompt = 1, .Help = 1}, 0),
            ifr::SuppressIf(ifr::EqIdVal(kBox, 0),
                            ifr::OneOf<EFI_IFR_NUMERIC_SIZE_1>(
                                {.Id = kChoice, .VarStore = 1, .Offset = 1, .Prompt = 1, .Help = 1},
                                ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(1, EFI_IFR_OPTION_DEFAULT, 0),
                                ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(1, 0, 1))),
            ifr::GrayOutIf(
                ifr::EqIdVal(kBox, 1),
                ifr::Numeric<EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC>(
                    {.Id = kNumber, .VarStore = 1, .Offset = 2, .Prompt = 1, .Help = 1}, 0, 100, 1,
                    ifr::Default<EFI_IFR_TYPE_NUM_SIZE_16>(EFI_HII_DEFAULT_CLASS_STANDARD, 7),
                    ifr::InconsistentIf(1, ifr::EqIdVal(kNumber, 50)),
                    ifr::NoSubmitIf(1, ifr::EqIdVal(kNumber, 99)))),
            ifr::String({.Id = kText, .VarStore = 1, .Offset = 4, .Prompt = 1, .Help = 1}, 0, 4),
            ifr::Action({.Id = kAction, .Prompt = 1, .Help = 1, .Flags = EFI_IFR_FLAG_CALLBACK}, 0),
            ifr::Ref({.Id = kGoto, .Prompt = 1, .Help = 1, .Flags = EFI_IFR_FLAG_CALLBACK}, 2),
            ifr::RefFormSet({.Id = kGotoOther, .Prompt = 1, .Help = 1}, 0, kOtherFormSetGuid),
            ifr::Password({.Id = kPassword, .Prompt = 1, .Help = 1, .Flags = EFI_IFR_FLAG_CALLBACK},
                          0, 8),
            // A question never shown whose form-open callback rebuilds the list below.
            ifr::SuppressIf(
                ifr::True(),
                ifr::Action({.Id = kHidden, .Prompt = 1, .Help = 1, .Flags = EFI_IFR_FLAG_CALLBACK},
                            0)),
            ifr::Label(0x1000), ifr::Label(0xFFFF)),
        ifr::Form(2, 1, ifr::Text(1, 1, 1),
                  ifr::OrderedList(
                      {.Id = kOrder, .VarStore = 1, .Offset = 12, .Prompt = 1, .Help = 1}, 3, 0,
                      ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(1, 0, 1),
                      ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(1, 0, 2),
                      ifr::Option<EFI_IFR_TYPE_NUM_SIZE_8>(1, 0, 3)),
                  ifr::Date({.Id = kDate, .Prompt = 1, .Help = 1}, 0),
                  ifr::Time({.Id = kTime, .Prompt = 1, .Help = 1}, 0, ifr::Refresh(1)),
                  ifr::ResetButton(1, 1, EFI_HII_DEFAULT_CLASS_STANDARD))),
    ifr::FormSet(kOtherFormSetGuid, 1, 1, ifr::Classes(kClass), ifr::Form(7, 1, ifr::Subtitle(1))));

}  // namespace kest::hii::test
