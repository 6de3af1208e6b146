/*
 * Bytes go to an unnamed or hidden file in the target's own folder, and Commit() flushes it and
 * renames it over the target, so a failure before the rename leaves an earlier file as it was.
 * Staying in one folder keeps the rename within one file system. An object destroyed without a
 * commit closes its file and removes the hidden name. Making, registering and removing that name
 * happen with stop signals held. Standard output has none of this: its bytes are gone once
 * written, and Commit() just marks the end.
 */
#include "writer/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tilechart::writer {

namespace {

std::string Reason(int error) { return error != 0 ? std::strerror(error) : "write error"; }

// The folder of `path` (with its trailing slash) and the name in it.
void SplitPath(const std::string &path, std::string &folder, std::string &name) {
  // "out/a" splits into "out/" and "a"; a bare "a" has an empty folder, so joining the two gives
  // the path back.
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t CurrentUmask() {
  // The mask can be read only by setting it, so it is put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Holds SIGINT, SIGTERM and SIGHUP back while a temporary name is made or
// given up, so that it is never on disk unregistered.
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  // Puts back the earlier mask instead of unblocking the three, so a signal the caller had blocked
  // stays blocked. One that arrived meanwhile is delivered from here on.
  ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  StopSignalsHeld(const StopSignalsHeld &) = delete;
  StopSignalsHeld &operator=(const StopSignalsHeld &) = delete;

 private:
  sigset_t previous_{};
};

}  // namespace

OutputFile::OutputFile(const std::string &target, const std::vector<std::string> &inputs,
                       bool allowStdout, OutputNaming naming)
    : target_(target) {
  if (target.empty()) throw OutputError("the output path is empty");
  if (target == "-") {
    if (!allowStdout) throw OutputError("this output cannot go to standard output; give a file");
    toStdout_ = true;
    fd_ = STDOUT_FILENO;
    return;
  }
  struct stat existing {};
  const bool exists = stat(target.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) throw OutputError(target + ": is a directory");
  if (exists && !S_ISREG(existing.st_mode)) {
    throw OutputError(target + ": is not a regular file; write to a file");
  }
  if (exists) {
    for (const std::string &input : inputs) {
      struct stat read {};
      // Device and inode are compared, not paths, so a link or another spelling of the input is
      // caught too. An input that cannot be examined is passed over here.
      if (stat(input.c_str(), &read) == 0 && read.st_dev == existing.st_dev &&
          read.st_ino == existing.st_ino) {
        throw OutputError(target + ": is the input " + input +
                          "; writing it would destroy what is being read");
      }
    }
  }
  std::string name;
  SplitPath(target, folder_, name);
  if (name.empty()) throw OutputError(target + ": names a folder, not a file");

#if defined(O_TMPFILE)
  // The link at the end goes through /proc/self/fd, so the unnamed file is
  // only chosen where that can be done.
  if (naming == OutputNaming::kUnnamedFirst && access("/proc/self/fd", X_OK) == 0) {
    const std::string folder = folder_.empty() ? std::string(".") : folder_;
    // No O_EXCL, which would forbid the later linkat. A file system without unnamed files makes
    // this fail, and the hidden name below is used instead.
    fd_ = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      unnamed_ = true;
      return;
    }
  }
#endif
  (void)naming;
  const StopSignalsHeld held;
  temporary_ = folder_ + "." + name + ".partial-XXXXXX";
  // mkostemp writes the chosen name into its argument, so it needs a writable copy ending in zero.
  std::vector<char> pattern(temporary_.begin(), temporary_.end());
  pattern.push_back('\0');
  fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) {
    const int error = errno;
    temporary_.clear();
    throw OutputError(target + ": cannot create a file beside it: " + Reason(error));
  }
  temporary_ = pattern.data();
  partial_ = std::make_unique<PartialFile>(temporary_);
  // mkstemp makes the file private; give it the mode a new file gets.
  fchmod(fd_, 0666 & ~CurrentUmask());
}

OutputFile::~OutputFile() {
  if (toStdout_ || committed_) return;
  if (fd_ >= 0) close(fd_);
  // An unnamed file has no entry here and vanishes with the close above.
  if (!temporary_.empty()) {
    const StopSignalsHeld held;
    unlink(temporary_.c_str());
    partial_.reset();
  }
}

void OutputFile::Failed(int error, const std::string &what) const {
  throw OutputError(target_ + ": " + what + ": " + Reason(error));
}

void OutputFile::Write(const void *data, size_t size) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  while (size != 0) {
    const ssize_t wrote = write(fd_, bytes, size);
    if (wrote < 0 && errno == EINTR) continue;
    // A write of nothing counts as a full disk; otherwise the loop would never end.
    if (wrote <= 0) Failed(wrote == 0 ? ENOSPC : errno);
    bytes += wrote;
    size -= static_cast<size_t>(wrote);
  }
}

void OutputFile::WriteAt(uint64_t offset, const void *data, size_t size) {
  if (toStdout_) throw OutputError(target_ + ": standard output cannot be written out of order");
  const auto *bytes = static_cast<const uint8_t *>(data);
  while (size != 0) {
    // pwrite leaves the file position alone, so Write() carries on where it last stopped.
    const ssize_t wrote = pwrite(fd_, bytes, size, static_cast<off_t>(offset));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) Failed(wrote == 0 ? ENOSPC : errno);
    bytes += wrote;
    size -= static_cast<size_t>(wrote);
    offset += static_cast<uint64_t>(wrote);
  }
}

// Links the unnamed file under a hidden name, then renames that over the
// target: linkat cannot replace an existing file.
void OutputFile::PlaceUnnamed() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  std::string name;
  std::string folder;
  SplitPath(target_, folder, name);
  for (int attempt = 0;; ++attempt) {
    const StopSignalsHeld held;
    const std::string linked = folder_ + "." + name + ".partial-" + std::to_string(getpid()) + "-" +
                               std::to_string(attempt);
    // The entry under /proc is a symbolic link, and without AT_SYMLINK_FOLLOW the link itself
    // would be linked, not the open file. A name already taken moves on to the next number.
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, linked.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST && attempt < 100) continue;
      Failed(errno, "cannot put it in place");
    }
    temporary_ = linked;
    partial_ = std::make_unique<PartialFile>(temporary_);
    break;
  }
  PlaceHidden();
}

void OutputFile::PlaceHidden() {
  const StopSignalsHeld held;
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    // Saved first, since unlink may change errno.
    const int error = errno;
    unlink(temporary_.c_str());
    partial_.reset();
    temporary_.clear();
    Failed(error, "cannot replace it");
  }
  partial_.reset();
  temporary_.clear();
}

void OutputFile::Commit() {
  if (committed_) return;
  if (toStdout_) {
    committed_ = true;
    return;
  }
  // Flushed before the rename, so that the target's name is not given to data still unwritten.
  // EINVAL means the file does not support syncing and is let pass.
  if (fsync(fd_) != 0 && errno != EINVAL) Failed(errno);
  if (unnamed_) {
    PlaceUnnamed();
  } else {
    PlaceHidden();
  }
  // Set before the close is checked: the target is already replaced, and the destructor must not
  // close the descriptor again.
  committed_ = true;
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0 && errno != EINTR) Failed(errno);
}

}  // namespace tilechart::writer
