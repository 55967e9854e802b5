// PcmSpoolFile: O_TMPFILE where the file system has it, else mkstemp and unlink.
#include "Platform/Audio/PcmSpoolFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "Platform/Audio/AudioError.h"

namespace parlix::platform {
namespace {

[[noreturn]] void fail(const std::string& what, int error) {
  throw AudioError(AudioError::Code::fileFailed, what + ": " + std::strerror(error), error);
}

}  // namespace

PcmSpoolFile::PcmSpoolFile(const std::filesystem::path& directory) {
  fd_ = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) return;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fail("The recording spool cannot be made", errno);
  std::string pattern = (directory / "parlix-recording-spool-XXXXXX").string();
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) fail("The recording spool cannot be made", errno);
  if (::fchmod(fd_, 0600) != 0 || ::unlink(pattern.c_str()) != 0) {
    const int error = errno;
    ::unlink(pattern.c_str());
    ::close(fd_);
    fd_ = -1;
    fail("The recording spool cannot be made private", error);
  }
}

PcmSpoolFile::~PcmSpoolFile() {
  if (fd_ >= 0) ::close(fd_);
}

void PcmSpoolFile::append(std::span<const uint8_t> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + written, bytes.size() - written,
                               static_cast<off_t>(byteCount_ + static_cast<int64_t>(written)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("The recording spool cannot be written", n < 0 ? errno : EIO);
    written += static_cast<std::size_t>(n);
  }
  byteCount_ += static_cast<int64_t>(bytes.size());
}

PcmBytes PcmSpoolFile::readAll() const {
  if (byteCount_ < 1) return {};
  const auto length = static_cast<std::size_t>(byteCount_);
  void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd_, 0);
  if (address == MAP_FAILED) fail("The recording spool cannot be read", errno);
  return PcmBytes::adoptMapping(address, length);
}

PcmBytes PcmSpoolFile::readCopy() const {
  std::vector<uint8_t> bytes(static_cast<std::size_t>(std::max<int64_t>(byteCount_, 0)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("The recording spool cannot be read", n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  return PcmBytes(std::move(bytes));
}

}  // namespace parlix::platform
