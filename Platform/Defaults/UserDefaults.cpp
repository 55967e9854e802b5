// UserDefaults on JSON files with flock and atomic rename.
#include "Platform/Defaults/UserDefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Platform/Paths/Paths.h"
#include "Platform/System/BundleInfo.h"

namespace parlix::platform {
namespace fs = std::filesystem;
namespace {

class FileLock {
 public:
  explicit FileLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ < 0) throw DefaultsError("cannot open lock " + path.string() + ": " + std::strerror(errno));
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        throw DefaultsError("cannot lock " + path.string() + ": " + std::strerror(errno));
      }
    }
  }
  ~FileLock() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

void writeAll(int fd, const std::string& data, const fs::path& path) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw DefaultsError("cannot write " + path.string() + ": " + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

UserDefaults::UserDefaults(std::string domain, fs::path folder)
    : domain_(std::move(domain)), folder_(folder.empty() ? Paths::configHome() : std::move(folder)) {}

UserDefaults& UserDefaults::standard() {
  static UserDefaults* instance =
      new UserDefaults(BundleInfo::main().identifier.value_or("com.tovan.parlix"));
  return *instance;
}

fs::path UserDefaults::file() const { return folder_ / (domain_ + ".json"); }

nlohmann::json UserDefaults::load() const {
  std::lock_guard lock(mutex_);
  loadError_.reset();
  std::ifstream in(file(), std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto parsed = nlohmann::json::parse(buffer.str(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    loadError_ = file().string() + " is not a JSON object; reading it as empty";
    return nlohmann::json::object();
  }
  return parsed;
}

std::optional<std::string> UserDefaults::loadError() const {
  std::lock_guard lock(mutex_);
  return loadError_;
}

std::optional<nlohmann::json> UserDefaults::value(std::string_view key) const {
  const auto all = load();
  const auto it = all.find(std::string(key));
  if (it == all.end()) return std::nullopt;
  return *it;
}

nlohmann::json UserDefaults::dictionary() const { return load(); }

std::optional<bool> UserDefaults::boolValue(std::string_view key) const {
  auto v = value(key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<int64_t> UserDefaults::integerValue(std::string_view key) const {
  auto v = value(key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  return v->get<int64_t>();
}

std::optional<double> UserDefaults::doubleValue(std::string_view key) const {
  auto v = value(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::string> UserDefaults::stringValue(std::string_view key) const {
  auto v = value(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

void UserDefaults::set(std::string_view key, nlohmann::json newValue) {
  modify([&](nlohmann::json& all) { all[std::string(key)] = std::move(newValue); });
}

void UserDefaults::remove(std::string_view key) {
  modify([&](nlohmann::json& all) { all.erase(std::string(key)); });
}

void UserDefaults::modify(const std::function<void(nlohmann::json&)>& change) {
  try {
    Paths::ensurePrivateDirectory(folder_);
  } catch (const fs::filesystem_error& e) {
    throw DefaultsError(e.what());
  }
  const fs::path target = file();
  FileLock lock(folder_ / ("." + domain_ + ".lock"));

  nlohmann::json all = load();
  if (loadError()) {
    // Keep what the user had; a broken file is not ours to throw away.
    std::error_code ec;
    fs::copy_file(target, fs::path(target.string() + ".corrupt"), fs::copy_options::overwrite_existing, ec);
  }
  change(all);

  const fs::path temp = folder_ / ("." + domain_ + ".json.tmp" + std::to_string(::getpid()));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw DefaultsError("cannot create " + temp.string() + ": " + std::strerror(errno));
  try {
    writeAll(fd, all.dump(2) + "\n", temp);
    if (::fsync(fd) != 0) throw DefaultsError("cannot sync " + temp.string() + ": " + std::strerror(errno));
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  ::close(fd);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw DefaultsError("cannot replace " + target.string() + ": " + std::strerror(err));
  }
  if (const int dirFd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace parlix::platform
