// The page's configuration access: its store extracted (never with a CHAP secret) and routed
// back, where the keywords of the attempts and of the main operations take effect.
#include "Protocol/HiiConfigRouting.h"
#include "network/iscsi/IScsiAttempts.h"
#include "network/iscsi/IScsiConfig.h"
#include "support/base/memory/Memory.h"
#include "support/base/print/Print.h"
#include "support/base/string/String.h"
#include "support/uefi/HiiConfigHeader.h"
#include "support/uefi/MemoryAllocation.h"
#include "support/uefi/ProtocolLookup.h"

namespace {

// Serves the page's store to the HII routing protocol in both directions. Extracting builds a
// temporary store from the current attempt, the keyword data and the initiator name, blanks the
// secrets and converts it to configuration text. Routing converts text back to a store and leaves
// its effects to IScsiRouteStore. Both need the routing protocol located here, and both wipe and
// free their temporary store before returning.
EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing() {
  return (EFI_HII_CONFIG_ROUTING_PROTOCOL *)LocateProtocolInterface(
      &gEfiHiiConfigRoutingProtocolGuid);
}

// A null Request, or one without any OFFSET, asks for the whole store; then a request covering all
// of it is built. Otherwise the caller's request goes to BlockToConfig as it is.
[[nodiscard]] EFI_STATUS EFIAPI IScsiFormExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                       CONST CHAR16 *Request, EFI_STRING *Progress,
                                                       EFI_STRING *Results) {
  if (This == nullptr || Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = (EFI_STRING)Request;
  if (Request != nullptr &&
      !HiiConfigHdrMatches(Request, &gIScsiConfigGuid, kIScsiConfigStoreName)) {
    return EFI_NOT_FOUND;
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Router = Routing();
  auto *IfrData = (ISCSI_CONFIG_IFR_NVDATA *)AllocateZeroedPool(sizeof(ISCSI_CONFIG_IFR_NVDATA));
  // Both results are tested together, so the store is also freed when only the routing protocol is
  // missing.
  if (Router == nullptr || IfrData == nullptr) {
    if (IfrData != nullptr) {
      FreePool(IfrData);
    }
    return Router == nullptr ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES;
  }
  // With no attempt chosen, the fields of the attempt form stay zero.
  if (mIScsiFormInfo->Current != nullptr) {
    IScsiAttemptToIfrData(mIScsiFormInfo->Current, IfrData);
  }
  IScsiAttemptsToKeywordData(IfrData);
  // Any caller of the routing may ask: the secrets stay with the driver.
  IScsiHideSecrets(IfrData);
  CHAR8 Name[ISCSI_NAME_MAX_SIZE] = {};
  UINTN NameSize = sizeof(Name);
  if (!EFI_ERROR(gIScsiInitiatorName.Get(&gIScsiInitiatorName, &NameSize, Name))) {
    // The stored name is bounded here before it is read as text. If the variable cannot be read,
    // the page shows an empty name.
    Name[ISCSI_NAME_MAX_SIZE - 1] = 0;
    IScsiAsciiToUcs2(Name, IfrData->InitiatorName, ISCSI_NAME_MAX_SIZE);
  }

  EFI_STRING ConfigRequest = (EFI_STRING)Request;
  BOOLEAN WholeStore = Request == nullptr || StrStr(Request, u"OFFSET") == nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
  if (WholeStore) {
    EFI_STRING Header =
        HiiBuildConfigHdr(&gIScsiConfigGuid, kIScsiConfigStoreName, mIScsiFormInfo->DriverHandle);
    // The 32 extra characters are exactly "&OFFSET=0&WIDTH=" (16) and the 16 hexadecimal digits of
    // the width; one more holds the NUL.
    UINTN Size = Header == nullptr ? 0 : (StrLen(Header) + 32 + 1) * sizeof(CHAR16);
    ConfigRequest = Header == nullptr ? nullptr : (EFI_STRING)AllocateZeroedPool(Size);
    if (ConfigRequest != nullptr) {
      UnicodeBufferPrint(ConfigRequest, Size, u"%s&OFFSET=0&WIDTH=%016LX", Header,
                         (UINT64)sizeof(ISCSI_CONFIG_IFR_NVDATA));
    } else {
      Status = EFI_OUT_OF_RESOURCES;
    }
    if (Header != nullptr) {
      FreePool(Header);
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = Router->BlockToConfig(Router, ConfigRequest, (UINT8 *)IfrData,
                                   sizeof(ISCSI_CONFIG_IFR_NVDATA), Results, Progress);
  }
  ZeroMem(IfrData, sizeof(ISCSI_CONFIG_IFR_NVDATA));
  FreePool(IfrData);
  // Only the request built here is freed; in the other case ConfigRequest is the caller's own
  // string.
  if (WholeStore && ConfigRequest != nullptr) {
    FreePool(ConfigRequest);
  }
  // BlockToConfig left Progress pointing into the built request, which is now freed, so it is set
  // again in terms of the caller's string: its end, or null when there was none.
  if (Request == nullptr) {
    *Progress = nullptr;
  } else if (WholeStore) {
    *Progress = (EFI_STRING)Request + StrLen(Request);
  }
  return Status;
}

// Applies configuration text to the page. The text itself is passed on with the decoded store,
// because the store alone does not show which fields the text named.
[[nodiscard]] EFI_STATUS EFIAPI IScsiFormRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                     CONST CHAR16 *Configuration,
                                                     EFI_STRING *Progress) {
  if (This == nullptr || Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!HiiConfigHdrMatches(Configuration, &gIScsiConfigGuid, kIScsiConfigStoreName)) {
    *Progress = (EFI_STRING)Configuration;
    return EFI_NOT_FOUND;
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Router = Routing();
  auto *IfrData = (ISCSI_CONFIG_IFR_NVDATA *)AllocateZeroedPool(sizeof(ISCSI_CONFIG_IFR_NVDATA));
  if (Router == nullptr || IfrData == nullptr) {
    if (IfrData != nullptr) {
      FreePool(IfrData);
    }
    return Router == nullptr ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES;
  }
  UINTN Size = sizeof(ISCSI_CONFIG_IFR_NVDATA);
  EFI_STATUS Status =
      Router->ConfigToBlock(Router, Configuration, (UINT8 *)IfrData, &Size, Progress);
  if (!EFI_ERROR(Status)) {
    Status = IScsiRouteStore(Configuration, IfrData);
  }
  // Routed text can bring CHAP secrets, so the buffer is cleared before it goes back to the pool,
  // on failure as well.
  ZeroMem(IfrData, sizeof(ISCSI_CONFIG_IFR_NVDATA));
  FreePool(IfrData);
  return Status;
}

}  // namespace

const EFI_HII_CONFIG_ACCESS_PROTOCOL gIScsiConfigAccess = {IScsiFormExtractConfig,
                                                           IScsiFormRouteConfig, IScsiFormCallback};
