// A target's byte stream into the PDU reader: a TCP child of the fuzzer's own serves each input
// as the bytes received on the connection, in pieces of the sizes the input's first bytes choose
// (a header split anywhere, padding on its own, a whole window at once), and IScsiReadPdu reads
// PDUs from it through the real TCP I/O channel until the stream ends or a PDU is refused, as the
// login and the command loop do.
//
// Input: byte 0 chooses the caller (bits 0-1: no Data-In buffer as in a login, or one of 512,
// 8192 or 65536 + 3 bytes as a READ hands over; bit 2: a time-out event as a command with a
// Timeout passes); byte 1 gives the number of piece sizes (1-8) that follow, each 1-255 bytes
// or 0 for as much as the reader asks; the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "network/iscsi/IScsiPdu.h"
#include "support/net/TcpIo.h"
#include "support/uefi/UefiGlobals.h"
#include "tests/support/uefi/ImagePlatform.h"

namespace {

struct StreamTcp {
  EFI_SERVICE_BINDING_PROTOCOL Binding{CreateChild, DestroyChild};
  EFI_TCP4_PROTOCOL Tcp4{};
  const UINT8 *Stream = nullptr;
  size_t Left = 0;
  std::vector<UINT32> Pieces;
  size_t NextPiece = 0;
  EFI_TCP4_IO_TOKEN *Pending = nullptr;

  static StreamTcp *Current;

  StreamTcp() {
    Current = this;
    Tcp4.GetModeData = [](EFI_TCP4_PROTOCOL *, EFI_TCP4_CONNECTION_STATE *, EFI_TCP4_CONFIG_DATA *,
                          EFI_IP4_MODE_DATA *, EFI_MANAGED_NETWORK_CONFIG_DATA *,
                          EFI_SIMPLE_NETWORK_MODE *)
                           EFIAPI -> EFI_STATUS { return EFI_UNSUPPORTED; };
    Tcp4.Configure = [](EFI_TCP4_PROTOCOL *, EFI_TCP4_CONFIG_DATA *)
                         EFIAPI -> EFI_STATUS { return EFI_SUCCESS; };
    Tcp4.Routes = [](EFI_TCP4_PROTOCOL *, BOOLEAN, EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *,
                     EFI_IPv4_ADDRESS *) EFIAPI -> EFI_STATUS { return EFI_SUCCESS; };
    Tcp4.Receive = [](EFI_TCP4_PROTOCOL *, EFI_TCP4_IO_TOKEN *Token) EFIAPI -> EFI_STATUS {
      if (Current->Pending != nullptr) {
        return EFI_ACCESS_DENIED;
      }
      Current->Pending = Token;
      return EFI_SUCCESS;
    };
    Tcp4.Cancel = [](EFI_TCP4_PROTOCOL *, EFI_TCP4_COMPLETION_TOKEN *) EFIAPI -> EFI_STATUS {
      return Current->Finish(EFI_ABORTED) ? EFI_SUCCESS : EFI_NOT_FOUND;
    };
    Tcp4.Close = [](EFI_TCP4_PROTOCOL *, EFI_TCP4_CLOSE_TOKEN *Token) EFIAPI -> EFI_STATUS {
      Token->CompletionToken.Status = EFI_SUCCESS;
      return gBS->SignalEvent(Token->CompletionToken.Event);
    };
    Tcp4.Poll = [](EFI_TCP4_PROTOCOL *) EFIAPI -> EFI_STATUS { return Current->Deliver(); };
  }

  static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE *Handle) {
    return gBS->InstallProtocolInterface(Handle, &gEfiTcp4ProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &Current->Tcp4);
  }
  static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE Handle) {
    return gBS->UninstallProtocolInterface(Handle, &gEfiTcp4ProtocolGuid, &Current->Tcp4);
  }

  bool Finish(EFI_STATUS Status) {
    EFI_TCP4_IO_TOKEN *Token = Pending;
    if (Token == nullptr) {
      return false;
    }
    Pending = nullptr;
    Token->CompletionToken.Status = Status;
    (void)gBS->SignalEvent(Token->CompletionToken.Event);
    return true;
  }

  // Completes the pending receive with the next piece of the stream, as a peer's segment
  // arrives; a stream that has ended is the peer's FIN.
  [[nodiscard]] EFI_STATUS Deliver() {
    if (Pending == nullptr) {
      return EFI_SUCCESS;
    }
    if (Left == 0) {
      (void)Finish(EFI_CONNECTION_FIN);
      return EFI_SUCCESS;
    }
    EFI_TCP4_RECEIVE_DATA &Data = *Pending->Packet.RxData;
    size_t Piece = Pieces[NextPiece++ % Pieces.size()];
    size_t Room = Data.DataLength;
    size_t Count = Left;
    if (Piece != 0 && Piece < Count) {
      Count = Piece;
    }
    if (Room < Count) {
      Count = Room;
    }
    size_t Done = 0;
    for (UINT32 Index = 0; Index < Data.FragmentCount; Index++) {
      EFI_TCP4_FRAGMENT_DATA &Fragment = Data.FragmentTable[Index];
      UINT32 Used = static_cast<UINT32>(
          Count - Done < Fragment.FragmentLength ? Count - Done : Fragment.FragmentLength);
      std::memcpy(Fragment.FragmentBuffer, Stream + Done, Used);
      Fragment.FragmentLength = Used;
      Done += Used;
    }
    Data.DataLength = static_cast<UINT32>(Done);
    Stream += Done;
    Left -= Done;
    (void)Finish(EFI_SUCCESS);
    return EFI_SUCCESS;
  }
};

StreamTcp *StreamTcp::Current = nullptr;

struct Reader {
  kest::test::ImagePlatform Platform;
  StreamTcp Tcp;
  TCP_IO_CHANNEL TcpIo = {};
  EFI_EVENT Timeout = nullptr;

  Reader() {
    EFI_HANDLE Controller = Platform.NewHandle();
    if (EFI_ERROR(
            Platform.Install(&Controller, gEfiTcp4ServiceBindingProtocolGuid, &Tcp.Binding))) {
      std::abort();
    }
    TCP_IO_CONFIG_DATA Config = {};
    EFI_IPv4_ADDRESS Station = {{10, 0, 0, 2}}, Mask = {{255, 255, 255, 0}}, Gateway = {},
                     Target = {{10, 0, 0, 1}};
    TcpIoDefaultTcp4Config(Station, Mask, Gateway, 0, Target, 3260, TRUE, &Config);
    if (EFI_ERROR(TcpIoOpenSocket(Platform.Image, Controller, TCP_VERSION_4, &Config, &TcpIo)) ||
        EFI_ERROR(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timeout))) {
      std::abort();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static Reader *Machine = new Reader();
  if (Size < 2 || Size > 2 + 8 + 4 * 65536) {
    return 0;
  }
  size_t PieceCount = (Data[1] % 8) + 1;
  if (Size < 2 + PieceCount) {
    return 0;
  }
  StreamTcp &Tcp = Machine->Tcp;
  Tcp.Pieces.assign(Data + 2, Data + 2 + PieceCount);
  Tcp.NextPiece = 0;
  Tcp.Stream = Data + 2 + PieceCount;
  Tcp.Left = Size - 2 - PieceCount;
  // The caller's Data-In buffer on the heap at its exact size, so a write past it is seen.
  static const UINT32 kInSizes[] = {0, 512, 8192, 65536 + 3};
  UINT32 InSize = kInSizes[Data[0] & 3];
  std::vector<UINT8> In(InSize);
  ISCSI_IN_BUFFER_CONTEXT Context = {In.data(), InSize};
  EFI_EVENT Timeout = nullptr;
  if ((Data[0] & 4) != 0) {
    Timeout = Machine->Timeout;
    // Never reached: the stand-in answers every receive.
    (void)gBS->SetTimer(Timeout, TimerRelative, 600000000);
  }
  for (;;) {
    NBUF *Pdu = nullptr;
    EFI_STATUS Status =
        IScsiReadPdu(&Machine->TcpIo, &Pdu, InSize == 0 ? nullptr : &Context, Timeout);
    if (EFI_ERROR(Status)) {
      if (Pdu != nullptr) {
        std::abort();  // a refused PDU is never handed over
      }
      break;
    }
    UINT8 Bhs[ISCSI_BHS_LENGTH];
    NbufCopyOut(Pdu, 0, sizeof(Bhs), Bhs);
    // A PDU holds its header and, unless its data went to the caller's buffer, exactly the
    // claimed data without the padding.
    UINT32 Length = IScsiDataSegmentLength(Bhs);
    BOOLEAN InPlace = (Bhs[0] & ISCSI_OPCODE_MASK) == ISCSI_OPCODE_SCSI_DATA_IN;
    if (Pdu->TotalSize != ISCSI_BHS_LENGTH + (InPlace ? 0 : Length)) {
      std::abort();
    }
    NbufRelease(Pdu);
  }
  if (Timeout != nullptr) {
    (void)gBS->SetTimer(Timeout, TimerCancel, 0);
  }
  // Nothing is allocated for a claimed segment longer than the initiator declared.
  for (const auto &[Type, Bytes] : Machine->Platform.PoolRequests) {
    if (Bytes > ISCSI_BHS_LENGTH + MAX_RECV_DATA_SEG_LEN_IN_FFP + 4096) {
      std::abort();
    }
  }
  // What the platform records of every call would otherwise grow with the runs.
  Machine->Platform.Events.clear();
  Machine->Platform.PoolRequests.clear();
  Machine->Platform.Raises.clear();
  Machine->Platform.Restores.clear();
  return 0;
}
