// AudioFileDecoder: FFmpeg's demuxers and decoders over bytes we read ourselves, then
// one resampler to mono 16-bit PCM.
#include "Platform/Audio/AudioFileDecoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "Platform/Audio/FfmpegSupport.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace parlix::platform {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;

// Random-access bytes, from a file descriptor or from memory: the only input FFmpeg sees.
class ByteSource {
 public:
  ByteSource(int fd, std::int64_t size) : fd_(fd), size_(size) {}
  explicit ByteSource(std::span<const std::uint8_t> memory)
      : memory_(memory), size_(static_cast<std::int64_t>(memory.size())) {}

  static int read(void* opaque, std::uint8_t* out, int want) { return static_cast<ByteSource*>(opaque)->readAt(out, want); }
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    return static_cast<ByteSource*>(opaque)->seekTo(offset, whence);
  }

 private:
  int readAt(std::uint8_t* out, int want) {
    if (position_ >= size_ || want <= 0) return AVERROR_EOF;
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(want, size_ - position_));
    if (fd_ < 0) {
      std::memcpy(out, memory_.data() + position_, count);
      position_ += static_cast<std::int64_t>(count);
      return static_cast<int>(count);
    }
    while (true) {
      const ssize_t n = ::pread(fd_, out, count, position_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return AVERROR(errno);
      if (n == 0) return AVERROR_EOF;
      position_ += n;
      return static_cast<int>(n);
    }
  }

  std::int64_t seekTo(std::int64_t offset, int whence) {
    if (whence & AVSEEK_SIZE) return size_;
    std::int64_t target = -1;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET: target = offset; break;
      case SEEK_CUR: target = position_ + offset; break;
      case SEEK_END: target = size_ + offset; break;
      default: return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    position_ = target;
    return target;
  }

  int fd_ = -1;
  std::span<const std::uint8_t> memory_;
  std::int64_t size_ = 0;
  std::int64_t position_ = 0;
};

// Nested resources (playlist entries, concatenated files, image sequences) are refused.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

struct FormatCloser {
  void operator()(AVFormatContext* context) const {
    AVIOContext* io = context->pb;
    avformat_close_input(&context);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }
};
// Turns decoded frames of any layout, format and rate into mono 16-bit PCM; rebuilds
// its resampler when the stream changes shape midway.
class MonoConverter {
 public:
  MonoConverter(int sampleRate, std::int64_t maxSamples) : rate_(sampleRate), maxSamples_(maxSamples) {}
  ~MonoConverter() { av_channel_layout_uninit(&layout_); }
  MonoConverter(const MonoConverter&) = delete;
  MonoConverter& operator=(const MonoConverter&) = delete;

  // False when the audio grew past the allowed length.
  bool add(const AVFrame& frame) {
    if (!matches(frame)) {
      if (!flush()) return false;
      open(frame);
    }
    return convert(const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
  }

  bool flush() { return !resampler_ || convert(nullptr, 0); }

  std::vector<std::int16_t> take() { return std::move(samples_); }

 private:
  bool matches(const AVFrame& frame) const {
    return resampler_ && frame.format == format_ && frame.sample_rate == inputRate_ &&
           av_channel_layout_compare(&frame.ch_layout, &layout_) == 0;
  }

  void open(const AVFrame& frame) {
    // A frame that names only its channel count gets the usual layout for that count.
    AVChannelLayout input{};
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&frame.ch_layout) == 0) {
      av_channel_layout_default(&input, std::max(frame.ch_layout.nb_channels, 1));
    } else {
      av_channel_layout_copy(&input, &frame.ch_layout);
    }
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* context = nullptr;
    int error = swr_alloc_set_opts2(&context, &mono, AV_SAMPLE_FMT_S16, rate_, &input,
                                    static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
    av_channel_layout_uninit(&input);
    resampler_.reset(context);
    if (error >= 0) error = swr_init(context);
    if (error < 0 || frame.sample_rate <= 0) {
      resampler_.reset();
      throw AudioFileError(AudioFileError::Code::decodingFailed,
                           "its sound (" + std::to_string(frame.sample_rate) + " Hz) cannot be converted: " +
                               ffmpeg::errorText(error < 0 ? error : AVERROR(EINVAL)));
    }
    av_channel_layout_uninit(&layout_);
    av_channel_layout_copy(&layout_, &frame.ch_layout);
    format_ = frame.format;
    inputRate_ = frame.sample_rate;
  }

  bool convert(const std::uint8_t** input, int count) {
    const int room = swr_get_out_samples(resampler_.get(), count);
    if (room <= 0) return true;
    const std::size_t at = samples_.size();
    samples_.resize(at + static_cast<std::size_t>(room));
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(samples_.data() + at);
    const int made = swr_convert(resampler_.get(), &out, room, input, count);
    samples_.resize(at + static_cast<std::size_t>(std::max(made, 0)));
    if (made < 0) {
      throw AudioFileError(AudioFileError::Code::decodingFailed, "its sound cannot be converted: " + ffmpeg::errorText(made));
    }
    return static_cast<std::int64_t>(samples_.size()) <= maxSamples_;
  }

  const int rate_;
  const std::int64_t maxSamples_;
  ffmpeg::Resampler resampler_;
  AVChannelLayout layout_{};
  int format_ = -1;
  int inputRate_ = 0;
  std::vector<std::int16_t> samples_;
};

DecodedAudio decode(ByteSource& source, const std::string& hint, const AudioFileDecoder::Options& options) {
  ffmpeg::quietLibrary();
  if (options.sampleRate < 8000 || options.sampleRate > 192000) {
    throw std::invalid_argument("sample rate out of range: " + std::to_string(options.sampleRate));
  }
  auto* ioBuffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
  AVIOContext* io = avio_alloc_context(ioBuffer, kIoBufferBytes, 0, &source, &ByteSource::read, nullptr,
                                       &ByteSource::seek);
  AVFormatContext* rawFormat = avformat_alloc_context();
  if (!ioBuffer || !io || !rawFormat) {
    if (io) av_freep(&io->buffer); else av_free(ioBuffer);
    avio_context_free(&io);
    avformat_free_context(rawFormat);
    throw std::bad_alloc();
  }
  rawFormat->pb = io;
  rawFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
  rawFormat->io_open = &refuseNestedOpen;
  // On failure avformat_open_input frees the context, but never our I/O.
  int error = avformat_open_input(&rawFormat, hint.c_str(), nullptr, nullptr);
  if (error < 0) {
    av_freep(&io->buffer);
    avio_context_free(&io);
    if (error == AVERROR_INVALIDDATA) {
      throw AudioFileError(AudioFileError::Code::notAudio, "not an audio file (no known format recognises it)");
    }
    throw AudioFileError(AudioFileError::Code::unreadable, "cannot be read: " + ffmpeg::errorText(error));
  }
  std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
  if ((error = avformat_find_stream_info(format.get(), nullptr)) < 0) {
    throw AudioFileError(AudioFileError::Code::notAudio, "not an audio file (" + ffmpeg::errorText(error) + ")");
  }
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream < 0 && options.acceptEmpty) {
    // A container without any track (an encoder given no samples writes one), or an audio
    // track without a single frame, is a recording of nothing rather than damage.
    bool empty = format->nb_streams == 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVStream* candidate = format->streams[i];
      empty = empty || (candidate->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && candidate->nb_frames == 0);
    }
    if (empty) {
      DecodedAudio nothing;
      nothing.sampleRate = options.sampleRate;
      nothing.formatName = format->iformat ? format->iformat->name : "";
      return nothing;
    }
  }
  if (stream < 0) {
    throw AudioFileError(AudioFileError::Code::noAudioStream,
                         stream == AVERROR_DECODER_NOT_FOUND ? "has audio in a format that cannot be decoded"
                                                             : "has no audio in it");
  }
  ffmpeg::CodecContext decoder(avcodec_alloc_context3(codec));
  if (!decoder) throw std::bad_alloc();
  if ((error = avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar)) < 0 ||
      (error = avcodec_open2(decoder.get(), codec, nullptr)) < 0) {
    throw AudioFileError(AudioFileError::Code::decodingFailed, "its audio cannot be decoded: " + ffmpeg::errorText(error));
  }

  const std::int64_t maxSamples = static_cast<std::int64_t>(options.maxDuration.count()) * options.sampleRate;
  MonoConverter converter(options.sampleRate, maxSamples);
  ffmpeg::Packet packet(av_packet_alloc());
  ffmpeg::Frame frame(av_frame_alloc());
  if (!packet || !frame) throw std::bad_alloc();
  bool tooLong = false;
  bool decodedAny = false;
  std::string lastProblem;
  // Frames the decoder has ready; a damaged packet costs its own audio only.
  auto drain = [&] {
    while (!tooLong) {
      const int r = avcodec_receive_frame(decoder.get(), frame.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) {
        lastProblem = ffmpeg::errorText(r);
        if (r == AVERROR_INVALIDDATA) continue;
        return;
      }
      decodedAny = true;
      tooLong = !converter.add(*frame);
      av_frame_unref(frame.get());
    }
  };
  while (!tooLong) {
    const int r = av_read_frame(format.get(), packet.get());
    // A file cut short or damaged further on still gives the audio before the damage.
    if (r < 0) {
      if (r != AVERROR_EOF) lastProblem = ffmpeg::errorText(r);
      break;
    }
    if (packet->stream_index == stream) {
      const int sent = avcodec_send_packet(decoder.get(), packet.get());
      if (sent < 0 && sent != AVERROR(EAGAIN)) lastProblem = ffmpeg::errorText(sent);
      drain();
    }
    av_packet_unref(packet.get());
  }
  if (!tooLong) {
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
  }
  if (!tooLong) tooLong = !converter.flush();
  if (tooLong) {
    throw AudioFileError(AudioFileError::Code::tooLong,
                         "is longer than " + std::to_string(options.maxDuration.count() / 60) + " minutes");
  }
  if (!decodedAny && !(options.acceptEmpty && lastProblem.empty())) {
    throw AudioFileError(AudioFileError::Code::decodingFailed,
                         "its audio cannot be decoded" + (lastProblem.empty() ? std::string() : ": " + lastProblem));
  }
  DecodedAudio out;
  out.samples = converter.take();
  out.sampleRate = options.sampleRate;
  out.formatName = format->iformat ? format->iformat->name : "";
  // MPEG-4 files state their exact length in an edit list, but decoders hand out the last
  // frame whole: what lies beyond the stated length is encoder padding.
  const AVStream* audio = format->streams[stream];
  if (out.formatName.starts_with("mov,mp4") && audio->duration > 0) {
    const std::int64_t stated = av_rescale_q(audio->duration, audio->time_base, AVRational{1, options.sampleRate});
    if (stated >= 0 && static_cast<std::size_t>(stated) < out.samples.size()) out.samples.resize(static_cast<std::size_t>(stated));
  }
  return out;
}

[[noreturn]] void failFor(const std::filesystem::path& file, const AudioFileError& error) {
  throw AudioFileError(error.code(), file.string() + ": " + error.what());
}

}  // namespace

DecodedAudio AudioFileDecoder::decodeFile(const std::filesystem::path& file, Options options) {
  struct OpenFile {
    int fd;
    ~OpenFile() {
      if (fd >= 0) ::close(fd);
    }
    int get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }
  } fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fd) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      throw AudioFileError(AudioFileError::Code::notFound, file.string() + ": no such file");
    }
    throw AudioFileError(AudioFileError::Code::unreadable, file.string() + ": " + std::strerror(error));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    throw AudioFileError(AudioFileError::Code::unreadable, file.string() + ": " + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) throw AudioFileError(AudioFileError::Code::notAFile, file.string() + ": is a directory");
  if (!S_ISREG(st.st_mode)) throw AudioFileError(AudioFileError::Code::notAFile, file.string() + ": not a regular file");
  ByteSource source(fd.get(), st.st_size);
  try {
    return decode(source, file.filename().string(), options);
  } catch (const AudioFileError& error) {
    failFor(file, error);
  }
}

DecodedAudio AudioFileDecoder::decodeBytes(std::span<const std::uint8_t> bytes, Options options) {
  ByteSource source(bytes);
  return decode(source, "", options);
}

}  // namespace parlix::platform
