/*
 * Writes a command's output so that the target changes only once everything has been written. The
 * constructor refuses unsuitable targets and opens a temporary file in the same folder, the write
 * calls fill it, and Commit() renames it into place. Without a successful Commit() the destructor
 * deletes the temporary file. Standard output takes a shorter path, with no temporary file and
 * only a flush at the end. Write failures go through Failed(), which reads errno, so nothing may
 * disturb errno before it is called.
 */
#include "tools/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/command_support.h"

namespace tilechart::tools {

namespace {

std::string Reason(int error) { return std::strerror(error); }

// The folder of `path` (with its trailing slash) and the name in it.
void SplitPath(const std::string &path, std::string &folder, std::string &name) {
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The umask can be read only by setting it, so it is set to 0 and put straight back.
mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

OutputFile::OutputFile(const std::string &target, const std::vector<std::string> &inputs,
                       bool allowStdout)
    : target_(target) {
  if (target.empty()) throw UsageError("the output path is empty");
  if (target == "-") {
    if (!allowStdout) throw UsageError("this output cannot go to standard output; give a file");
    toStdout_ = true;
    stream_ = stdout;
    return;
  }
  struct stat existing {};
  const bool exists = stat(target.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) throw UsageError(target + ": is a directory");
  if (exists && !S_ISREG(existing.st_mode)) {
    throw UsageError(target + ": is not a regular file; write to a file");
  }
  if (exists) {
    // Comparing device and inode catches another spelling of the path, a link or a hard link. An
    // input that cannot be examined is passed over here.
    for (const std::string &input : inputs) {
      struct stat read {};
      if (stat(input.c_str(), &read) == 0 && read.st_dev == existing.st_dev &&
          read.st_ino == existing.st_ino) {
        throw UsageError(target + ": is the input " + input +
                         "; writing it would destroy what is being read");
      }
    }
  }

  std::string folder;
  std::string name;
  SplitPath(target, folder, name);
  if (name.empty()) throw UsageError(target + ": names a folder, not a file");
  // Staying in the target's folder keeps the later rename within one file system. For "out/a.png"
  // the pattern is "out/.a.png.partial-XXXXXX", and mkstemp replaces the X's in the writable copy.
  temporary_ = folder + "." + name + ".partial-XXXXXX";
  std::vector<char> pattern(temporary_.begin(), temporary_.end());
  pattern.push_back('\0');
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    const int error = errno;
    temporary_.clear();
    throw OutputError(target + ": cannot create a file beside it: " + Reason(error));
  }
  temporary_ = pattern.data();
  // mkstemp makes the file private; give it the mode a new file gets.
  fchmod(fd, 0666 & ~CurrentUmask());
  stream_ = fdopen(fd, "wb");
  // The destructor does not run when a constructor throws, so the descriptor and the file are
  // cleaned up here. errno is saved first because close and unlink may change it.
  if (stream_ == nullptr) {
    const int error = errno;
    close(fd);
    unlink(temporary_.c_str());
    temporary_.clear();
    throw OutputError(target + ": cannot write: " + Reason(error));
  }
}

OutputFile::~OutputFile() {
  if (toStdout_ || committed_) return;
  if (stream_ != nullptr) std::fclose(stream_);
  if (!temporary_.empty()) unlink(temporary_.c_str());
}

void OutputFile::Failed(const std::string &what) const {
  const int error = errno;
  throw OutputError(target_ + ": " + what + ": " +
                    (error != 0 ? Reason(error) : std::string("write error")));
}

void OutputFile::Write(const void *data, size_t size) {
  // Cleared so that Failed() cannot report a reason left over from an earlier call.
  errno = 0;
  if (size != 0 && std::fwrite(data, 1, size, stream_) != size) Failed();
}

void OutputFile::WriteAt(uint64_t offset, const void *data, size_t size) {
  if (toStdout_) throw OutputError(target_ + ": standard output cannot be written out of order");
  const int fd = fileno(stream_);
  const auto *bytes = static_cast<const uint8_t *>(data);
  // pwrite may write only part of the data, so the loop goes on from where it stopped, and retries
  // when a signal interrupts it. A result of 0 sets no errno and is reported as a full disk.
  while (size != 0) {
    errno = 0;
    const ssize_t wrote = pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (wrote == 0) errno = ENOSPC;
      Failed();
    }
    bytes += wrote;
    size -= static_cast<size_t>(wrote);
    offset += static_cast<uint64_t>(wrote);
  }
}

void OutputFile::Commit() {
  if (committed_) return;
  errno = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) Failed();
  if (toStdout_) {
    committed_ = true;
    return;
  }
  // EINVAL means the file does not support syncing, which is not treated as a failed write.
  if (fsync(fileno(stream_)) != 0 && errno != EINVAL) Failed();
  std::FILE *stream = stream_;
  // fclose releases the stream even when it fails, so the pointer is dropped first to keep the
  // destructor from closing it twice.
  stream_ = nullptr;
  if (std::fclose(stream) != 0) Failed();
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) Failed("cannot replace it");
  committed_ = true;
}

}  // namespace tilechart::tools
