// Atomic replace through a synced temporary file; no-follow reads.
#include "Platform/Paths/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace parlix::platform {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const char* what, const fs::path& path) {
  throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path.string());
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the close's own failure (a late write error on some file systems).
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot write", path);
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void AtomicFile::write(const fs::path& target, std::string_view bytes, mode_t mode) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string pattern = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemp creates the file 0600 with O_EXCL; a wider mode is set before anything is
  // written, and a narrower one is never asked for.
  Fd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) fail("cannot create a temporary file for", target);
  const fs::path temp(name.data());
  try {
    if (mode != 0600 && ::fchmod(fd.get(), mode) != 0) fail("cannot set the mode of", temp);
    writeAll(fd.get(), bytes, temp);
    if (::fsync(fd.get()) != 0) fail("cannot sync", temp);
    if (!fd.close()) fail("cannot close", temp);
    if (::rename(temp.c_str(), target.c_str()) != 0) fail("cannot rename over", target);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  syncDirectory(dir);
}

std::optional<std::string> AtomicFile::read(const fs::path& path, std::size_t maxBytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot open", path);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail("cannot examine", path);
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    fail("not a regular file:", path);
  }
  if (static_cast<std::size_t>(st.st_size) > maxBytes) {
    errno = EFBIG;
    fail("file too large:", path);
  }
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot read", path);
    if (n == 0) break;  // shrank while reading
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

void AtomicFile::syncDirectory(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

bool AtomicFile::isTemporaryName(std::string_view fileName) {
  if (fileName.size() < 13 || fileName.front() != '.') return false;
  const auto tag = fileName.rfind(".tmp-");
  return tag != std::string_view::npos && fileName.size() - tag == 11;
}

}  // namespace parlix::platform
