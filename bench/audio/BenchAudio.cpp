// bench_audio: (a) what the conversion session costs over libsoxr called directly, for
// 60 s of 48 kHz stereo float in 512-frame tap buffers; (b) inside a desktop session, the
// time from the recorder's start call to its first delivered chunk, 20 starts.
//
// (a) runs the same conversion twice per round, alternating: directly (downmix and
// soxr_process per buffer on one thread) and through a PCMConversionSession (copy,
// serial queue, main-thread hand-over), feeding it as fast as its 320 slots allow.
// (b) feeds the session's virtual microphone in real time (10 ms every 10 ms).
#include <fcntl.h>
#include <soxr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "Parlix/Speech/AudioRecorder.h"
#include "Parlix/Speech/PCMConversionSession.h"
#include "Platform/Audio/PulseAudioSystem.h"
#include "Shared/Foundation/IoThreadPool.h"

#include <boost/asio/use_future.hpp>

namespace parlix {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRate = 48000;
constexpr int kSeconds = 60;
constexpr std::size_t kFrames = 512;
constexpr int kRounds = 15;
constexpr int kStarts = 20;

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::vector<float> testSignal() {
  std::vector<float> stereo(std::size_t(kRate) * kSeconds * 2);
  for (std::size_t i = 0; i < stereo.size() / 2; ++i) {
    const double t = double(i) / kRate;
    stereo[2 * i] =
        float(0.4 * std::sin(2 * std::numbers::pi * 220 * t) + 0.1 * std::sin(2 * std::numbers::pi * 3100 * t));
    stereo[2 * i + 1] = float(0.4 * std::sin(2 * std::numbers::pi * 330 * t));
  }
  return stereo;
}

// libsoxr as a program would call it without the session: per tap buffer, average the
// channels and resample to 16 kHz 16-bit, on one thread.
double directSoxr(const std::vector<float>& stereo, std::size_t& outFrames) {
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER;
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const auto start = Clock::now();
  soxr_t soxr = soxr_create(kRate, 16000, 1, nullptr, &io, &quality, nullptr);
  std::vector<float> mono(kFrames);
  std::vector<int16_t> out(kFrames);
  outFrames = 0;
  const std::size_t frames = stereo.size() / 2;
  for (std::size_t at = 0; at < frames; at += kFrames) {
    const std::size_t n = std::min(kFrames, frames - at);
    for (std::size_t f = 0; f < n; ++f) mono[f] = (stereo[2 * (at + f)] + stereo[2 * (at + f) + 1]) * 0.5f;
    std::size_t used = 0, made = 0;
    soxr_process(soxr, mono.data(), n, &used, out.data(), out.size(), &made);
    outFrames += made;
  }
  std::size_t made = 0;
  do {
    soxr_process(soxr, nullptr, 0, nullptr, out.data(), out.size(), &made);
    outFrames += made;
  } while (made > 0);
  soxr_delete(soxr);
  return seconds(Clock::now() - start);
}

double throughSession(const std::vector<float>& stereo, IoThreadPool& workers, std::size_t& outFrames) {
  IoThreadPool main(1);
  std::atomic<std::size_t> bytes{0};
  const auto start = Clock::now();
  auto session =
      PCMConversionSession::make({platform::SampleType::float32, kRate, 2}, workers.executor(), main.executor(),
                                 [&](const auto&, std::span<const uint8_t> chunk) { bytes += chunk.size(); });
  const auto all = std::as_bytes(std::span(stereo));
  const std::size_t step = kFrames * 8;
  for (std::size_t at = 0; at < all.size(); at += step) {
    // A real tap never outruns the session; here the feeder waits for a free slot without
    // spinning, so that it does not take the CPU from the conversion it waits for.
    while (session->freeSlots() == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    session->submit(all.subspan(at, std::min(step, all.size() - at)));
  }
  asio::co_spawn(main.executor(), session->drain(), asio::use_future).get();
  const double elapsed = seconds(Clock::now() - start);
  if (session->overflowCount() != 0)
    std::fprintf(stderr, "bench_audio: %d buffers dropped\n", session->overflowCount());
  outFrames = bytes / 2;
  return elapsed;
}

// Writes 10 ms of quiet noise every 10 ms into the session's microphone until stopped.
class RealTimeMicrophone {
 public:
  RealTimeMicrophone() {
    thread_ = std::thread([this] {
      const int fd = ::open(std::getenv("PARLIX_DESKTOP_MIC_FIFO"), O_WRONLY);
      std::vector<int16_t> block(160);
      auto next = Clock::now();
      unsigned seed = 1;
      while (running_ && fd >= 0) {
        for (auto& s : block) s = int16_t((seed = seed * 1103515245 + 12345) >> 20) % 300;
        if (::write(fd, block.data(), block.size() * 2) < 0) break;
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
      if (fd >= 0) ::close(fd);
    });
  }
  ~RealTimeMicrophone() {
    running_ = false;
    thread_.join();
  }

 private:
  std::atomic<bool> running_{true};
  std::thread thread_;
};

int captureStart() {
  RealTimeMicrophone microphone;
  auto services = std::make_shared<AudioServices>(platform::PulseAudioSystem::shared());
  asio::io_context main;
  auto recorder = AudioRecorder::make(services, main.get_executor());
  std::vector<double> millis;
  asio::co_spawn(main, recorder->warmUp(), asio::detached);
  main.run();
  main.restart();
  // Deliveries come from other threads: keep the loop from stopping between them.
  auto keep = asio::make_work_guard(main);
  for (int i = 0; i < kStarts; ++i) {
    bool heard = false;
    Clock::time_point first;
    recorder->setOnAudioData([&](std::span<const uint8_t>, int, int) {
      if (!heard) first = Clock::now();
      heard = true;
    });
    const auto start = Clock::now();
    std::exception_ptr failed;
    asio::co_spawn(main, recorder->startRecording(true), [&](std::exception_ptr e) { failed = e; });
    while (!heard && !failed && Clock::now() - start < 5s) main.run_one_for(5ms);
    if (failed || !heard) {
      std::fprintf(stderr, "bench_audio: start %d failed: %s\n", i, failed ? describe(failed).c_str() : "no audio");
      return 1;
    }
    millis.push_back(std::chrono::duration<double, std::milli>(first - start).count());
    recorder->stopRecording();
    main.run_for(30ms);
  }
  std::printf("capture starts: %d, min %.1f ms, max %.1f ms\n", kStarts,
              *std::min_element(millis.begin(), millis.end()), *std::max_element(millis.begin(), millis.end()));
  std::printf("capture_start_ms: %.1f ms\n", median(millis));
  return 0;
}

// The capture figure from a desktop session of its own: this program run there again.
std::string captureStartInSession(const char* self) {
  const std::string command = std::string(PARLIX_DESKTOP_SESSION_SCRIPT) + " '" + self + "' --capture-start 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "capture_start_ms: unavailable (no desktop session)";
  std::string last, line;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.starts_with("capture")) std::printf("%s\n", line.c_str());
    if (line.starts_with("capture_start_ms:")) last = line;
  }
  ::pclose(pipe);
  return last.empty() ? "capture_start_ms: unavailable (the desktop session failed)" : last;
}

int run(const char* self) {
  const auto stereo = testSignal();
  IoThreadPool workers(2);
  std::vector<double> direct, session;
  std::size_t directFrames = 0, sessionFrames = 0;
  for (int round = 0; round < kRounds; ++round) {
    direct.push_back(directSoxr(stereo, directFrames));
    session.push_back(throughSession(stereo, workers, sessionFrames));
  }
  std::printf(
      "conversion: %d s of %d Hz stereo float in %zu-frame buffers, %d rounds; output %zu frames (direct %zu)\n",
      kSeconds, kRate, kFrames, kRounds, sessionFrames, directFrames);
  std::printf("soxr_direct_ms: %.1f ms\n", median(direct) * 1000);
  std::printf("session_ms: %.1f ms\n", median(session) * 1000);
  std::fflush(stdout);
  const bool conversionOnly = self == nullptr;
  const std::string capture =
      std::getenv("PARLIX_DESKTOP_SESSION") != nullptr || conversionOnly ? std::string() : captureStartInSession(self);
  if (std::getenv("PARLIX_DESKTOP_SESSION") != nullptr && !conversionOnly) {
    if (captureStart() != 0) return 1;
  }
  std::printf("load_average: %s\n", loadAverage().c_str());
  std::printf("convert_ratio_vs_soxr: %.2f x\n", median(session) / median(direct));
  if (!capture.empty()) std::printf("%s\n", capture.c_str());
  return 0;
}

}  // namespace
}  // namespace parlix

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--capture-start") == 0) return parlix::captureStart();
  if (argc == 2 && std::strcmp(argv[1], "--conversion") == 0) return parlix::run(nullptr);
  return parlix::run(argv[0]);
}
