// PulseAudioSystem: one threaded main loop and context per process; blocking calls made
// under the loop's lock, each bounded by a deadline; streams whose callbacks run on the
// loop's thread.
#include "Platform/Audio/PulseAudioSystem.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "Platform/Audio/AudioError.h"

namespace parlix::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kConnectLimit{3000};
constexpr milliseconds kOperationLimit{3000};
constexpr milliseconds kStreamReadyLimit{5000};

const char* const kPropertyKeys[] = {PA_PROP_DEVICE_BUS,   PA_PROP_DEVICE_FORM_FACTOR, PA_PROP_DEVICE_API,
                                     PA_PROP_DEVICE_CLASS, "bluetooth.protocol",       "api.bluez5.profile",
                                     "device.transport"};

pa_proplist* appProperties(const char* mediaName) {
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Parlix");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.tovan.parlix");
  if (mediaName != nullptr) pa_proplist_sets(props, PA_PROP_MEDIA_NAME, mediaName);
  return props;
}

pa_sample_spec specOf(const AudioFormat& format) {
  pa_sample_spec spec{};
  spec.format = format.sampleType == SampleType::int16 ? PA_SAMPLE_S16LE : PA_SAMPLE_FLOAT32LE;
  spec.rate = static_cast<uint32_t>(format.sampleRate);
  spec.channels = static_cast<uint8_t>(format.channels);
  return spec;
}

pa_sample_spec checkedSpec(const AudioFormat& format) {
  if (!format.isValid() || format.channels > static_cast<int>(PA_CHANNELS_MAX)) {
    throw AudioError(AudioError::Code::invalidFormat, "The audio format is not usable");
  }
  pa_sample_spec spec = specOf(format);
  if (pa_sample_spec_valid(&spec) == 0) {
    throw AudioError(AudioError::Code::invalidFormat, "The audio format is not usable");
  }
  return spec;
}

}  // namespace

// The loop thread and the context on it. Every member but the constructor and destructor
// is called with the lock held (a Lock in scope), never on the loop's own thread.
class PulseAudioSystem::Loop {
 public:
  Loop() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr || pa_threaded_mainloop_start(loop_) < 0) {
      if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }

  ~Loop() {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    dropContext();
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  class Lock {
   public:
    explicit Lock(Loop& loop) : loop_(loop) {
      if (loop.loop_ == nullptr) {
        throw AudioError(AudioError::Code::serverUnavailable, "The sound system's thread could not be started");
      }
      if (pa_threaded_mainloop_in_thread(loop.loop_) != 0) {
        throw std::logic_error("the sound system was called from its own thread");
      }
      pa_threaded_mainloop_lock(loop.loop_);
    }
    ~Lock() { pa_threaded_mainloop_unlock(loop_.loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    Loop& loop_;
  };

  // A ready context, connecting (again) when there is none. Throws serverUnavailable.
  pa_context* context() {
    if (context_ != nullptr) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return context_;
      if (PA_CONTEXT_IS_GOOD(state)) {
        waitUntil(
            [&] {
              return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
                     pa_context_get_state(context_) == PA_CONTEXT_READY;
            },
            kConnectLimit);
        if (pa_context_get_state(context_) == PA_CONTEXT_READY) return context_;
      }
      dropContext();
    }
    pa_proplist* props = appProperties(nullptr);
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Parlix", props);
    pa_proplist_free(props);
    if (context_ == nullptr) throw AudioError(AudioError::Code::serverUnavailable, "No sound server context");
    pa_context_set_state_callback(context_, &Loop::onContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      const int error = pa_context_errno(context_);
      dropContext();
      throw AudioError(AudioError::Code::serverUnavailable,
                       std::string("No sound server answers: ") + pa_strerror(error), error);
    }
    const bool settled = waitUntil(
        [&] {
          const auto state = pa_context_get_state(context_);
          return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        kConnectLimit);
    if (!settled || pa_context_get_state(context_) != PA_CONTEXT_READY) {
      const int error = settled ? pa_context_errno(context_) : PA_ERR_TIMEOUT;
      dropContext();
      throw AudioError(AudioError::Code::serverUnavailable,
                       std::string("No sound server answers: ") + pa_strerror(error), error);
    }
    return context_;
  }

  // Waits (releasing the lock meanwhile) until `done` holds or `limit` passes.
  template <class Predicate>
  bool waitUntil(Predicate done, milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      timeval when{};
      pa_gettimeofday(&when);
      pa_timeval_add(&when, static_cast<pa_usec_t>(left.count()));
      pa_time_event* alarm = api->time_new(api, &when, &Loop::onAlarm, loop_);
      pa_threaded_mainloop_wait(loop_);
      api->time_free(alarm);
    }
    return true;
  }

  // Waits for an operation to end; false when it did not within the limit (it is then
  // cancelled and its callback never runs).
  bool finish(pa_operation* operation) {
    if (operation == nullptr) return false;
    const bool done =
        waitUntil([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, kOperationLimit);
    if (!done) pa_operation_cancel(operation);
    const bool ok = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return ok;
  }

  void signal() { pa_threaded_mainloop_signal(loop_, 0); }
  static void signalLoop(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }
  pa_threaded_mainloop* raw() const { return loop_; }

  [[noreturn]] void failOperation(const char* what) {
    const int error = context_ != nullptr ? pa_context_errno(context_) : PA_ERR_CONNECTIONTERMINATED;
    throw AudioError(AudioError::Code::serverUnavailable, std::string(what) + ": " + pa_strerror(error), error);
  }

 private:
  static void onContextState(pa_context*, void* self) { static_cast<Loop*>(self)->signal(); }
  static void onAlarm(pa_mainloop_api*, pa_time_event*, const timeval*, void* loop) { signalLoop(loop); }

  void dropContext() {
    if (context_ == nullptr) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

namespace {

using Loop = PulseAudioSystem::Loop;

AudioError streamError(pa_stream* stream, const std::string& what) {
  const int error = pa_context_errno(pa_stream_get_context(stream));
  const auto code = error == PA_ERR_NOENTITY ? AudioError::Code::noSuchDevice : AudioError::Code::streamFailed;
  return AudioError(code, what + ": " + pa_strerror(error), error);
}

// Waits for a new stream to become ready; false when it failed or took too long.
bool waitReady(Loop& loop, pa_stream* stream) {
  const bool settled = loop.waitUntil(
      [&] {
        const auto state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
      },
      kStreamReadyLimit);
  return settled && pa_stream_get_state(stream) == PA_STREAM_READY;
}

// A new stream of `format` on the loop's context, named for people. Throws AudioError.
pa_stream* newStream(Loop& loop, const AudioFormat& format, const char* name) {
  pa_sample_spec spec = checkedSpec(format);
  pa_channel_map map{};
  pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  pa_context* context = loop.context();
  pa_proplist* props = appProperties(name);
  pa_stream* stream = pa_stream_new_with_proplist(context, name, &spec, &map, props);
  pa_proplist_free(props);
  if (stream == nullptr) loop.failOperation("A stream could not be created");
  return stream;
}

void releaseStream(pa_stream*& stream) {
  if (stream == nullptr) return;
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_stream_set_moved_callback(stream, nullptr, nullptr);
  pa_stream_set_suspended_callback(stream, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  stream = nullptr;
}

class PulseCaptureStream final : public CaptureStream {
 public:
  PulseCaptureStream(std::shared_ptr<Loop> loop, CaptureOptions options, CaptureHandlers handlers)
      : loop_(std::move(loop)),
        options_(std::move(options)),
        handlers_(std::move(handlers)),
        bufferBytes_(std::max<std::size_t>(options_.framesPerBuffer, 1) * options_.format.bytesPerFrame()) {}

  ~PulseCaptureStream() override {
    try {
      stop();
    } catch (const std::exception&) {
      // The loop is gone with the process; nothing is left to release.
    }
  }

  void start() override {
    Loop::Lock lock(*loop_);
    releaseStream(stream_);
    stream_ = newStream(*loop_, options_.format, "Parlix recording");
    pa_stream_set_state_callback(stream_, &PulseCaptureStream::onState, this);
    pa_stream_set_read_callback(stream_, &PulseCaptureStream::onRead, this);
    pa_stream_set_moved_callback(stream_, &PulseCaptureStream::onMoved, this);
    pa_stream_set_suspended_callback(stream_, &PulseCaptureStream::onSuspended, this);

    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    // The server sends a fragment once it is full, so what it holds at a stop is lost:
    // 10 ms fragments keep that small; buffers of the asked size are made here.
    attr.fragsize = static_cast<uint32_t>(std::max<std::size_t>(
        options_.format.bytesPerFrame() * static_cast<std::size_t>(options_.format.sampleRate) / 100,
        options_.format.bytesPerFrame()));
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    // A pinned source is never swapped for another behind the caller's back.
    if (options_.source) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    const char* device = options_.source ? options_.source->c_str() : nullptr;
    if (pa_stream_connect_record(stream_, device, &attr, flags) < 0 || !waitReady(*loop_, stream_)) {
      AudioError error = PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))
                             ? AudioError(AudioError::Code::streamFailed, "The recording stream did not start in time")
                             : streamError(stream_, "The recording stream could not start");
      releaseStream(stream_);
      throw error;
    }
    const char* name = pa_stream_get_device_name(stream_);
    sourceName_ = name != nullptr ? name : "";
    partial_.clear();
    delivering_ = true;
  }

  void finish() override {
    Loop::Lock lock(*loop_);
    if (stream_ != nullptr && delivering_) {
      readAvailable();
      if (!partial_.empty() && handlers_.onBuffer) handlers_.onBuffer(partial_);
      partial_.clear();
    }
    delivering_ = false;
    releaseStream(stream_);
  }

  void stop() override {
    Loop::Lock lock(*loop_);
    delivering_ = false;
    partial_.clear();
    releaseStream(stream_);
  }

  std::string sourceName() const override {
    Loop::Lock lock(*loop_);
    return sourceName_;
  }

 private:
  // Loop thread (or a caller holding the lock): hands out whatever the server has sent.
  void readAvailable() {
    while (stream_ != nullptr && pa_stream_readable_size(stream_) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) return;
      if (delivering_) {
        if (data != nullptr) {
          collect(static_cast<const std::byte*>(data), bytes);
        } else {
          // A hole: the server lost audio here. Silence keeps later audio at its time.
          std::vector<std::byte> silence(bytes, std::byte{0});
          collect(silence.data(), bytes);
        }
      }
      pa_stream_drop(stream_);
    }
  }

  void collect(const std::byte* data, std::size_t bytes) {
    if (!handlers_.onBuffer) return;
    if (!partial_.empty()) {
      const std::size_t take = std::min(bytes, bufferBytes_ - partial_.size());
      partial_.insert(partial_.end(), data, data + take);
      data += take;
      bytes -= take;
      if (partial_.size() < bufferBytes_) return;
      handlers_.onBuffer(partial_);
      partial_.clear();
    }
    while (bytes >= bufferBytes_) {
      handlers_.onBuffer(std::span<const std::byte>(data, bufferBytes_));
      data += bufferBytes_;
      bytes -= bufferBytes_;
    }
    partial_.assign(data, data + bytes);
  }

  void report(CaptureEvent event, const std::string& detail) {
    if (delivering_ && handlers_.onEvent) handlers_.onEvent(event, detail);
  }

  static void onState(pa_stream* stream, void* self) {
    auto& me = *static_cast<PulseCaptureStream*>(self);
    me.loop_->signal();
    const auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      const int error = pa_context_errno(pa_stream_get_context(stream));
      me.report(CaptureEvent::failed, pa_strerror(error));
      me.delivering_ = false;
    }
  }

  static void onRead(pa_stream*, std::size_t, void* self) { static_cast<PulseCaptureStream*>(self)->readAvailable(); }

  static void onMoved(pa_stream* stream, void* self) {
    auto& me = *static_cast<PulseCaptureStream*>(self);
    const char* name = pa_stream_get_device_name(stream);
    me.sourceName_ = name != nullptr ? name : "";
    me.report(CaptureEvent::moved, me.sourceName_);
  }

  static void onSuspended(pa_stream* stream, void* self) {
    if (pa_stream_is_suspended(stream) == 1)
      static_cast<PulseCaptureStream*>(self)->report(CaptureEvent::suspended, "");
  }

  std::shared_ptr<Loop> loop_;
  const CaptureOptions options_;
  const CaptureHandlers handlers_;
  const std::size_t bufferBytes_;
  // Under the loop's lock:
  pa_stream* stream_ = nullptr;
  bool delivering_ = false;
  std::vector<std::byte> partial_;
  std::string sourceName_;
};

class PulsePlaybackStream final : public PlaybackStream {
 public:
  PulsePlaybackStream(std::shared_ptr<Loop> loop, std::shared_ptr<const std::vector<int16_t>> pcm, AudioFormat format,
                      double volume, PlaybackHandlers handlers)
      : loop_(std::move(loop)),
        pcm_(std::move(pcm)),
        format_(format),
        handlers_(std::move(handlers)),
        totalFrames_(pcm_->size() / static_cast<std::size_t>(std::max(format.channels, 1))),
        volume_(volume) {
    checkedSpec(format_);
  }

  ~PulsePlaybackStream() override {
    try {
      pause();
    } catch (const std::exception&) {
      // The loop is gone with the process; nothing is left to release.
    }
  }

  void play(std::size_t frame) override {
    Loop::Lock lock(*loop_);
    releaseStream(stream_);
    base_ = cursor_ = std::min(frame, totalFrames_);
    drainRequested_ = false;
    stream_ = newStream(*loop_, format_, "Parlix playback");
    pa_stream_set_state_callback(stream_, &PulsePlaybackStream::onState, this);
    pa_stream_set_write_callback(stream_, &PulsePlaybackStream::onWrite, this);
    pa_cvolume volume{};
    pa_cvolume_set(&volume, static_cast<unsigned>(format_.channels), toVolume(volume_));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_, nullptr, nullptr, flags, &volume, nullptr) < 0 ||
        !waitReady(*loop_, stream_)) {
      AudioError error = streamError(stream_, "The playback stream could not start");
      releaseStream(stream_);
      throw error;
    }
    playing_ = true;
    writeMore(pa_stream_writable_size(stream_));
  }

  void pause() override {
    Loop::Lock lock(*loop_);
    if (stream_ != nullptr) base_ = currentFrame();
    playing_ = false;
    releaseStream(stream_);
  }

  std::size_t position() const override {
    Loop::Lock lock(*loop_);
    return stream_ != nullptr ? currentFrame() : base_;
  }

  void setVolume(double volume) override {
    Loop::Lock lock(*loop_);
    volume_ = volume;
    if (stream_ == nullptr) return;
    pa_cvolume cv{};
    pa_cvolume_set(&cv, static_cast<unsigned>(format_.channels), toVolume(volume));
    pa_operation* op = pa_context_set_sink_input_volume(pa_stream_get_context(stream_), pa_stream_get_index(stream_),
                                                        &cv, nullptr, nullptr);
    if (op != nullptr) pa_operation_unref(op);
  }

 private:
  static pa_volume_t toVolume(double volume) { return pa_sw_volume_from_linear(std::clamp(volume, 0.0, 1.0)); }

  std::size_t currentFrame() const {
    pa_usec_t played = 0;
    if (pa_stream_get_time(stream_, &played) < 0) return base_;
    const auto frames = static_cast<std::size_t>(played * static_cast<pa_usec_t>(format_.sampleRate) / PA_USEC_PER_SEC);
    return std::min(base_ + frames, totalFrames_);
  }

  void writeMore(std::size_t writable) {
    if (stream_ == nullptr || !playing_) return;
    const std::size_t frameBytes = format_.bytesPerFrame();
    const std::size_t frames = std::min(writable / frameBytes, totalFrames_ - cursor_);
    if (frames > 0) {
      const auto* start = pcm_->data() + cursor_ * static_cast<std::size_t>(format_.channels);
      pa_stream_write(stream_, start, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
      cursor_ += frames;
    }
    if (cursor_ >= totalFrames_ && !drainRequested_) {
      drainRequested_ = true;
      pa_operation* op = pa_stream_drain(stream_, &PulsePlaybackStream::onDrained, this);
      if (op != nullptr) pa_operation_unref(op);
    }
  }

  static void onWrite(pa_stream*, std::size_t bytes, void* self) {
    static_cast<PulsePlaybackStream*>(self)->writeMore(bytes);
  }

  static void onDrained(pa_stream* stream, int success, void* self) {
    auto& me = *static_cast<PulsePlaybackStream*>(self);
    if (me.stream_ != stream || !me.playing_) return;
    me.playing_ = false;
    if (success != 0) {
      if (me.handlers_.onFinished) me.handlers_.onFinished();
    } else if (me.handlers_.onFailed) {
      me.handlers_.onFailed(pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
    }
  }

  static void onState(pa_stream* stream, void* self) {
    auto& me = *static_cast<PulsePlaybackStream*>(self);
    me.loop_->signal();
    const auto state = pa_stream_get_state(stream);
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && me.playing_) {
      me.playing_ = false;
      if (me.handlers_.onFailed) me.handlers_.onFailed(pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
    }
  }

  std::shared_ptr<Loop> loop_;
  const std::shared_ptr<const std::vector<int16_t>> pcm_;
  const AudioFormat format_;
  const PlaybackHandlers handlers_;
  const std::size_t totalFrames_;
  // Under the loop's lock:
  pa_stream* stream_ = nullptr;
  double volume_;
  std::size_t base_ = 0;    // the frame the current stream started at (or paused at)
  std::size_t cursor_ = 0;  // the next frame to write
  bool playing_ = false;
  bool drainRequested_ = false;
};

}  // namespace

PulseAudioSystem::PulseAudioSystem(std::shared_ptr<Loop> loop) : loop_(std::move(loop)) {}

std::shared_ptr<PulseAudioSystem> PulseAudioSystem::shared() {
  static const std::shared_ptr<PulseAudioSystem> system = std::make_shared<PulseAudioSystem>(std::make_shared<Loop>());
  return system;
}

std::vector<AudioSourceInfo> PulseAudioSystem::sources() {
  Loop::Lock lock(*loop_);
  pa_context* context = loop_->context();
  struct Collected {
    Loop* loop;
    std::vector<AudioSourceInfo> sources;
  } collected{loop_.get(), {}};
  auto onSource = [](pa_context*, const pa_source_info* info, int eol, void* user) {
    auto& out = *static_cast<Collected*>(user);
    if (eol != 0 || info == nullptr) {
      out.loop->signal();
      return;
    }
    AudioSourceInfo source;
    source.name = info->name != nullptr ? info->name : "";
    source.description = info->description != nullptr ? info->description : "";
    source.index = info->index;
    source.sampleRate = static_cast<int>(info->sample_spec.rate);
    source.channels = static_cast<int>(info->sample_spec.channels);
    source.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    for (const char* key : kPropertyKeys) {
      if (const char* value = pa_proplist_gets(info->proplist, key)) source.properties[key] = value;
    }
    out.sources.push_back(std::move(source));
  };
  if (!loop_->finish(pa_context_get_source_info_list(context, onSource, &collected))) {
    loop_->failOperation("The input sources could not be listed");
  }
  return std::move(collected.sources);
}

std::optional<std::string> PulseAudioSystem::defaultSourceName() {
  Loop::Lock lock(*loop_);
  pa_context* context = loop_->context();
  struct Answer {
    Loop* loop;
    std::optional<std::string> name;
  } answer{loop_.get(), std::nullopt};
  auto onServer = [](pa_context*, const pa_server_info* info, void* user) {
    auto& out = *static_cast<Answer*>(user);
    if (info != nullptr && info->default_source_name != nullptr && *info->default_source_name != '\0') {
      out.name = info->default_source_name;
    }
    out.loop->signal();
  };
  if (!loop_->finish(pa_context_get_server_info(context, onServer, &answer))) {
    loop_->failOperation("The sound server could not be asked for its default source");
  }
  return answer.name;
}

std::unique_ptr<CaptureStream> PulseAudioSystem::makeCaptureStream(CaptureOptions options, CaptureHandlers handlers) {
  checkedSpec(options.format);
  return std::make_unique<PulseCaptureStream>(loop_, std::move(options), std::move(handlers));
}

std::unique_ptr<PlaybackStream> PulseAudioSystem::makePlaybackStream(std::shared_ptr<const std::vector<int16_t>> pcm,
                                                                     AudioFormat format, double volume,
                                                                     PlaybackHandlers handlers) {
  if (!pcm) pcm = std::make_shared<const std::vector<int16_t>>();
  return std::make_unique<PulsePlaybackStream>(loop_, std::move(pcm), format, volume, std::move(handlers));
}

}  // namespace parlix::platform
