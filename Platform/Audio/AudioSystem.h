// The sound system as the app uses it: the input sources, capture streams from them and
// playback streams; the PulseAudio client stands behind it (PulseAudioSystem).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/Audio/AudioFormat.h"

namespace parlix::platform {

// One input source as the sound server lists it. A value; any thread.
struct AudioSourceInfo {
  std::string name;         // unique on the server; routes refer to a source by it
  std::string description;  // for people; may be empty
  uint32_t index = 0;       // the server's number for it
  int sampleRate = 0;       // the source's own rate and channel count
  int channels = 0;
  bool isMonitor = false;  // the monitor of an output, not a microphone
  // Device properties the server knows ("device.bus", "device.form_factor", "device.api",
  // "device.class", "bluetooth.protocol", ...); absent keys are unknown.
  std::map<std::string, std::string> properties;
};

// What happened to a running capture besides its audio.
enum class CaptureEvent {
  moved,      // the server moved the stream to another source (the default changed or the source went)
  suspended,  // its source was suspended: no audio until it resumes
  failed,     // the stream died (its source vanished with nowhere to go, or the server went away)
};

struct CaptureOptions {
  // A source by name, pinned: the stream dies rather than moving when the source goes.
  // nullopt: the default source, and whichever source becomes the default later.
  std::optional<std::string> source;
  AudioFormat format;
  // Every buffer handed out holds this many frames, except the last one of finish().
  std::size_t framesPerBuffer = 512;
};

// Both run on the sound system's own thread, one call at a time; they must not block and
// must not call into the sound system.
struct CaptureHandlers {
  std::function<void(std::span<const std::byte> buffer)> onBuffer;
  std::function<void(CaptureEvent event, const std::string& detail)> onEvent;
};

// One capture. Made idle; start() connects it. Destroying it stops it. Not thread-safe:
// one owner calls it, from any thread but the sound system's own.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // Blocks until audio flows or the server refuses. Throws AudioError (noSuchDevice for a
  // pinned source that does not exist).
  virtual void start() = 0;
  // Hands out what has been captured so far (the last buffer may be short), then stops.
  virtual void finish() = 0;
  // Stops at once and drops what has not been handed out. No handler runs after it returns.
  virtual void stop() = 0;
  // The source the stream reads from now; empty before start().
  virtual std::string sourceName() const = 0;
};

// One clip played on the default output: 16-bit PCM held in memory. Made paused at frame
// 0. Any thread but the sound system's own; calls are serialised.
class PlaybackStream {
 public:
  virtual ~PlaybackStream() = default;
  // Plays from `frame` on (frames of the clip). Throws AudioError.
  virtual void play(std::size_t frame) = 0;
  virtual void pause() = 0;
  // The frame being heard now.
  virtual std::size_t position() const = 0;
  virtual void setVolume(double volume) = 0;  // 0 … 1
};

// Runs on the sound system's thread when the clip has been played to its end, or with an
// error text when playback failed; at most once per play().
struct PlaybackHandlers {
  std::function<void()> onFinished;
  std::function<void(const std::string& error)> onFailed;
};

// Any thread but the sound system's own; every call blocks for at most a few seconds.
// Calls throw AudioError (serverUnavailable when no server answers).
class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  virtual std::vector<AudioSourceInfo> sources() = 0;
  // The name of the default input source; nullopt when the server has none.
  virtual std::optional<std::string> defaultSourceName() = 0;
  virtual std::unique_ptr<CaptureStream> makeCaptureStream(CaptureOptions options, CaptureHandlers handlers) = 0;
  // `pcm`: interleaved 16-bit samples in `format`; the stream keeps it alive.
  virtual std::unique_ptr<PlaybackStream> makePlaybackStream(std::shared_ptr<const std::vector<int16_t>> pcm,
                                                             AudioFormat format, double volume,
                                                             PlaybackHandlers handlers) = 0;
};

}  // namespace parlix::platform
