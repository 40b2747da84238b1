// Disks over image files.
#include "host/storage/ImageDisk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kest::storage {

// Backs a block device with a regular file through one descriptor, which the disk owns from
// construction until its destructor closes it. The size and the read-only state are fixed here,
// from a single stat and from how the file could be opened. Raw transfers turn a block address
// into a byte offset and loop until the whole size has moved or an error ends them.
std::unique_ptr<ImageDisk> ImageDisk::Open(const std::filesystem::path &Path, bool ReadOnly,
                                           std::string *Error, bool Removable) {
  // Not blocking on a FIFO, which the check below then refuses; a file reads the same.
  int Fd = ReadOnly ? -1 : open(Path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  // Reached by request or after a failed read-write open; setting the flag makes the medium report
  // what the descriptor allows.
  if (Fd < 0) {
    ReadOnly = true;
    Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  }
  struct stat Status;
  if (Fd < 0 || fstat(Fd, &Status) != 0) {
    *Error = "cannot open the disk image " + Path.string() + ": " + std::strerror(errno);
    if (Fd >= 0) {
      close(Fd);
    }
    return nullptr;
  }
  // At least one block is needed, or the subtraction for LastBlock would wrap below zero.
  if (!S_ISREG(Status.st_mode) || Status.st_size < static_cast<off_t>(kBlockSize)) {
    *Error = "the disk image " + Path.string() + " is not a file of at least one 512-byte block";
    close(Fd);
    return nullptr;
  }
  EFI_BLOCK_IO_MEDIA Media = {};
  Media.MediaId = 0;
  Media.RemovableMedia = Removable ? TRUE : FALSE;
  Media.MediaPresent = TRUE;
  Media.ReadOnly = ReadOnly ? TRUE : FALSE;
  Media.BlockSize = kBlockSize;
  Media.IoAlign = 0;
  // A 1300-byte file gives 1300 / 512 - 1 = 1, so blocks 0 and 1 exist.
  Media.LastBlock = static_cast<UINT64>(Status.st_size) / kBlockSize - 1;
  Media.LogicalBlocksPerPhysicalBlock = 1;
  return std::unique_ptr<ImageDisk>(new ImageDisk(Fd, Media));
}

ImageDisk::~ImageDisk() { close(Fd_); }

EFI_STATUS ImageDisk::ReadRaw(EFI_LBA Lba, UINTN Size, VOID *Buffer) {
  for (UINTN Done = 0; Done < Size;) {
    ssize_t Count = pread(Fd_, static_cast<UINT8 *>(Buffer) + Done, Size - Done,
                          static_cast<off_t>(Lba * kBlockSize + Done));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    // Zero means end of file, as when the file shrank after opening; retrying would loop forever.
    if (Count <= 0) {
      return EFI_DEVICE_ERROR;
    }
    Done += static_cast<UINTN>(Count);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ImageDisk::WriteRaw(EFI_LBA Lba, UINTN Size, const VOID *Buffer) {
  for (UINTN Done = 0; Done < Size;) {
    // A short write resumes at Done: block 3 with 100 bytes written continues at offset 1636.
    ssize_t Count = pwrite(Fd_, static_cast<const UINT8 *>(Buffer) + Done, Size - Done,
                           static_cast<off_t>(Lba * kBlockSize + Done));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      return EFI_DEVICE_ERROR;
    }
    Done += static_cast<UINTN>(Count);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ImageDisk::FlushRaw() { return fsync(Fd_) == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR; }

}  // namespace kest::storage
