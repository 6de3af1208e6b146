// OpenFile and the handle-based file calls over POSIX descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "platform/posix/full_path.h"
#include "platform/posix/guarded.h"
#include "platform/posix/platform_state.h"
#include "platform/posix/test_aids.h"
#include "tilechart/platform.h"

namespace {

// Windows error numbers OpenFile reports in nErrCode.
constexpr WORD kErrorFileNotFound = 2;
constexpr WORD kErrorPathNotFound = 3;
constexpr WORD kErrorTooManyOpenFiles = 4;
constexpr WORD kErrorAccessDenied = 5;
constexpr WORD kErrorInvalidParameter = 87;

// Share-mode bits of an OpenFile style; they change nothing for a reader.
constexpr UINT kShareModeBits = 0x0070;

// The largest position a seek reaches: 4 GiB - 1, the most the 32-bit
// result can carry. Positions above 2 GiB - 1 are reached as on Windows and
// reported as the same 32 bits read as a signed number.
constexpr int64_t kLargestPosition = UINT32_MAX;

WORD windowsErrorFor(int error) {
  switch (error) {
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    default:
      return kErrorFileNotFound;
  }
}

// Windows tells a missing file (2) from a missing folder on the way to it
// (3); POSIX says ENOENT for both, so the folder is looked at.
WORD missingEntryError(const std::string &expanded) {
  const size_t slash = expanded.rfind('/');
  const std::string folder = slash == 0 ? "/" : expanded.substr(0, slash);
  struct stat status {};
  const bool folderExists = stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  return folderExists ? kErrorFileNotFound : kErrorPathNotFound;
}

std::string currentFolder() {
  std::string folder(PATH_MAX, '\0');
  if (getcwd(folder.data(), folder.size()) == nullptr) return "/";
  folder.resize(std::strlen(folder.c_str()));
  return folder;
}

void recordPath(OFSTRUCT &record, const std::string &path) {
  // Cut to the record's room, always ending in a zero.
  const size_t length = std::min(path.size(), sizeof record.szPathName - 1);
  std::memcpy(record.szPathName, path.data(), length);
  record.szPathName[length] = '\0';
}

// Opens a regular file for reading; the descriptor, or errno-style failure
// as a Windows error number.
std::optional<int> openRegularFile(const char *path, const std::string &expanded, WORD &error) {
  // Non-blocking so that opening a FIFO cannot hang; cleared once the file
  // is known to be a plain one.
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (descriptor < 0) {
    const int openError = errno;
    error = openError == ENOENT ? missingEntryError(expanded) : windowsErrorFor(openError);
    return std::nullopt;
  }
  struct stat status {};
  const int flags = fcntl(descriptor, F_GETFL);
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
      fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    // Directories and devices are no files to read charts from.
    close(descriptor);
    error = kErrorAccessDenied;
    return std::nullopt;
  }
  return descriptor;
}

// The open file behind a handle, held for the call; an unknown handle is
// counted as misuse. Call with the file table's lock held (shared).
std::shared_ptr<tilechart::platform::OpenFile> openFileOf(tilechart::platform::PlatformState &s,
                                                          HFILE file) {
  std::shared_ptr<tilechart::platform::OpenFile> open = s.files.find(file);
  if (!open) ++s.misuse;
  return open;
}

// Reads from `position` until `count` bytes or the end of the file; null
// on an error.
std::optional<size_t> readUpTo(int descriptor, int64_t position, void *buffer, size_t count) {
  auto *bytes = static_cast<unsigned char *>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(descriptor, bytes + done, count - done,
                              static_cast<off_t>(position + static_cast<int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

// The shared body of _lread and _hread: the count read or HFILE_ERROR.
int64_t readFile(HFILE file, void *buffer, size_t count) {
  auto &s = tilechart::platform::state();
  std::shared_ptr<tilechart::platform::OpenFile> open;
  bool shortened = false;
  if constexpr (tilechart::platform::kTestAids) {
    const std::lock_guard guard(s.mutex);
    shortened = s.shortReadFault.fires();
  }
  {
    const std::shared_lock guard(s.filesMutex);
    open = openFileOf(s, file);
  }
  if (!open) return HFILE_ERROR;
  if (shortened) {
    if (count == 0) return HFILE_ERROR;
    --count;
  }
  if (count == 0) return 0;
  if (buffer == nullptr) return HFILE_ERROR;
  // Only this file's lock while the system reads: other files read at the
  // same time.
  const std::lock_guard fileGuard(open->mutex);
  if (open->descriptor < 0) return HFILE_ERROR;  // closed meanwhile
  const std::optional<size_t> done = readUpTo(open->descriptor, open->position, buffer, count);
  if (!done) return HFILE_ERROR;
  open->position += static_cast<int64_t>(*done);
  return static_cast<int64_t>(*done);
}

}  // namespace

extern "C" {

HFILE OpenFile(const char *path, OFSTRUCT *record, UINT style) {
  return tilechart::platform::guarded<HFILE>(HFILE_ERROR, [&]() -> HFILE {
    if (record == nullptr) return HFILE_ERROR;
    std::memset(record, 0, sizeof *record);
    record->cBytes = static_cast<BYTE>(sizeof *record);
    record->fFixedDisk = 1;
    if (path == nullptr) {
      record->nErrCode = kErrorFileNotFound;
      return HFILE_ERROR;
    }
    const std::string expanded = tilechart::platform::fullPath(path, currentFolder());
    recordPath(*record, expanded);
    // Only reading is provided.
    if ((style & ~kShareModeBits) != OF_READ) {
      record->nErrCode = kErrorInvalidParameter;
      return HFILE_ERROR;
    }

    WORD error = 0;
    const std::optional<int> descriptor = openRegularFile(path, expanded, error);
    if (!descriptor) {
      record->nErrCode = error;
      return HFILE_ERROR;
    }
    auto &s = tilechart::platform::state();
    const std::lock_guard guard(s.filesMutex);
    HFILE file = HFILE_ERROR;
    try {
      file = s.files.add(*descriptor);
    } catch (...) {
      file = HFILE_ERROR;
    }
    if (file == HFILE_ERROR) {
      close(*descriptor);
      record->nErrCode = kErrorTooManyOpenFiles;
    }
    return file;
  });
}

UINT _lread(HFILE file, void *buffer, UINT count) {
  return tilechart::platform::guarded<UINT>(static_cast<UINT>(HFILE_ERROR), [&]() -> UINT {
    return static_cast<UINT>(readFile(file, buffer, count));
  });
}

LONG _hread(HFILE file, void *buffer, LONG count) {
  return tilechart::platform::guarded<LONG>(HFILE_ERROR, [&]() -> LONG {
    if (count < 0) return HFILE_ERROR;
    return static_cast<LONG>(readFile(file, buffer, static_cast<size_t>(count)));
  });
}

LONG _llseek(HFILE file, LONG distance, int origin) {
  return tilechart::platform::guarded<LONG>(HFILE_ERROR, [&]() -> LONG {
    auto &s = tilechart::platform::state();
    std::shared_ptr<tilechart::platform::OpenFile> open;
    {
      const std::shared_lock guard(s.filesMutex);
      open = openFileOf(s, file);
    }
    if (!open) return HFILE_ERROR;
    const std::lock_guard fileGuard(open->mutex);
    if (open->descriptor < 0) return HFILE_ERROR;  // closed meanwhile
    const int descriptor = open->descriptor;

    int64_t base = 0;
    if (origin == FILE_CURRENT) {
      base = open->position;
    } else if (origin == FILE_END) {
      struct stat status {};
      if (fstat(descriptor, &status) != 0) return HFILE_ERROR;
      base = status.st_size;
    } else if (origin != FILE_BEGIN) {
      return HFILE_ERROR;
    }

    // Before the start fails, and so does beyond 4 GiB - 1, where the
    // position no longer fits the 32-bit result; either way nothing moves.
    // Anywhere between is reached, past the end of the file too, as on
    // Windows.
    const int64_t target = base + distance;
    if (target < 0 || target > kLargestPosition) return HFILE_ERROR;
    open->position = target;
    return static_cast<LONG>(static_cast<uint32_t>(target));
  });
}

HFILE _lclose(HFILE file) {
  return tilechart::platform::guarded<HFILE>(HFILE_ERROR, [&]() -> HFILE {
    auto &s = tilechart::platform::state();
    std::shared_ptr<tilechart::platform::OpenFile> open;
    {
      const std::lock_guard guard(s.filesMutex);
      open = s.files.remove(file);
      if (!open) {
        ++s.misuse;
        return HFILE_ERROR;
      }
    }
    // After any read or seek of this file already under way.
    const std::lock_guard fileGuard(open->mutex);
    const int descriptor = open->descriptor;
    open->descriptor = -1;
    // The descriptor is gone whatever close reports.
    return close(descriptor) == 0 ? 0 : HFILE_ERROR;
  });
}

}  // extern "C"
