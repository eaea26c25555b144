#include "files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor it owns.
class FileDescriptor {
public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor &) = delete;
  FileDescriptor &operator=(const FileDescriptor &) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }

private:
  int fd_;
};

Failure cannotRead(int error) {
  return fail(ErrKind::Unavailable, std::string("cannot be read: ") + std::strerror(error));
}

} // namespace

Result<std::string> readRegularFile(const std::string &path, std::size_t maxBytes) {
  // Non-blocking, so that opening a FIFO with no writer does not wait.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0)
    return cannotRead(errno);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0)
    return cannotRead(errno);
  if (!S_ISREG(status.st_mode))
    return fail("is not a regular file");
  if (std::size_t(status.st_size) > maxBytes)
    return fail("is larger than " + std::to_string(maxBytes) + " bytes");
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return cannotRead(errno);
    if (got == 0)
      return bytes;
    // A file that grows while it is read is held to the same cap.
    if (bytes.size() + std::size_t(got) > maxBytes)
      return fail("is larger than " + std::to_string(maxBytes) + " bytes");
    bytes.append(buffer, std::size_t(got));
  }
}
