// parlix-record: records the microphone through the app's recorder, the way a dictation
// does, and writes the recording as a WAV or M4A file.
//
//   parlix-record --seconds N --out file.wav|file.m4a [--device NAME] [--list]
//
// The recording ends once N seconds of audio have been captured (with a real microphone,
// after N seconds), at Ctrl-C, or when the microphone delivers nothing for long after
// N seconds. --device records from one input (a name from --list) instead of the default
// one, which is followed when it changes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>

#include "Parlix/Speech/AudioRecorder.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/LoggingBootstrap.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;

struct Options {
  double seconds = 5;
  std::filesystem::path out;
  std::optional<std::string> device;
  bool list = false;
};

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--seconds") {
      const auto value = next();
      char* end = nullptr;
      options.seconds = value ? std::strtod(value->c_str(), &end) : 0;
      if (!value || end == value->c_str() || *end != '\0' || !(options.seconds > 0) || options.seconds > 3600) {
        return std::nullopt;
      }
    } else if (arg == "--out") {
      const auto value = next();
      if (!value) return std::nullopt;
      options.out = *value;
    } else if (arg == "--device") {
      options.device = next();
      if (!options.device) return std::nullopt;
    } else if (arg == "--list") {
      options.list = true;
    } else {
      return std::nullopt;
    }
  }
  if (!options.list) {
    const auto extension = options.out.extension();
    if (options.out.empty() || (extension != ".wav" && extension != ".m4a")) return std::nullopt;
  }
  return options;
}

// A recording of someone's voice: readable by its owner only.
bool writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && done == bytes.size();
}

awaitable<int> record(std::shared_ptr<AudioRecorder> recorder, Options options, asio::io_context& io) {
  const auto wanted = static_cast<int64_t>(options.seconds * 16000) * 2;
  asio::steady_timer done(io, std::chrono::steady_clock::time_point::max());
  recorder->setOnAudioData([&](std::span<const uint8_t>, int, int) {
    if (recorder->bufferedByteCount() >= wanted) done.cancel();
  });
  asio::signal_set interrupts(io, SIGINT, SIGTERM);
  interrupts.async_wait([&](const boost::system::error_code& error, int) {
    if (!error) done.cancel();
  });

  std::optional<AudioInputRoute> route;
  if (options.device) route = AudioInputRoute::manual(*options.device);
  try {
    co_await recorder->startRecording(true, route);
  } catch (const std::exception& error) {
    std::cerr << "parlix-record: " << error.what() << "\n";
    co_return 1;
  }
  std::cout << "recording " << options.seconds << " s to " << options.out.string() << std::endl;
  // A microphone that stops delivering must not keep the program waiting for ever.
  asio::steady_timer limit(io, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(options.seconds * 2 + 10)));
  limit.async_wait([&](const boost::system::error_code& error) {
    if (!error) done.cancel();
  });
  boost::system::error_code ignored;
  co_await done.async_wait(asio::redirect_error(use_awaitable, ignored));
  limit.cancel();
  interrupts.cancel();
  co_await recorder->stopRecordingAndDrain();

  const int64_t captured = recorder->bufferedByteCount();
  if (captured < wanted) {
    std::cerr << "parlix-record: the microphone delivered only " << double(captured) / 32000 << " s\n";
  }
  std::optional<std::vector<uint8_t>> file;
  if (options.out.extension() == ".wav") {
    file = recorder->exportWAV();
  } else {
    file = co_await recorder->exportM4A();
  }
  if (!file) {
    std::cerr << "parlix-record: nothing was recorded\n";
    co_return 1;
  }
  if (!writeFile(options.out, *file)) {
    std::cerr << "parlix-record: cannot write " << options.out.string() << "\n";
    co_return 1;
  }
  std::cout << "wrote " << double(captured) / 32000 << " s (" << captured / 2 << " frames), " << file->size()
            << " bytes" << std::endl;
  co_return 0;
}

int listDevices() {
  const auto devices = AudioInputDevices::list(AudioServices::shared()->system());
  if (devices.empty()) {
    std::cerr << "parlix-record: no input device (is a sound server running?)\n";
    return 1;
  }
  for (const auto& device : devices) {
    std::cout << (device.isDefault ? "* " : "  ") << device.id << "  (" << device.name << ", "
              << kAudioInputTransportTable.raw(device.transport) << ", " << device.inputChannelCount << " ch)\n";
  }
  return 0;
}

}  // namespace
}  // namespace parlix

int main(int argc, char** argv) {
  using namespace parlix;
  const auto options = parse(argc, argv);
  if (!options) {
    std::cerr << "usage: parlix-record --seconds N --out file.wav|file.m4a [--device NAME]\n"
                 "       parlix-record --list\n";
    return 2;
  }
  LoggingBootstrap::configureIfNeeded();
  if (options->list) return listDevices();
  asio::io_context io;
  auto recorder = AudioRecorder::make(AudioServices::shared(), io.get_executor());
  int status = 1;
  asio::co_spawn(io, record(recorder, *options, io), [&](std::exception_ptr error, int result) {
    status = error ? 1 : result;
    if (error) std::cerr << "parlix-record: " << describe(error) << "\n";
  });
  io.run();
  recorder.reset();
  LoggingBootstrap::flushLogs();
  return status;
}
