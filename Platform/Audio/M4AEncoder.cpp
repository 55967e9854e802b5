// M4AEncoder: FFmpeg's AAC encoder and "ipod" muxer writing into a growable buffer
// through custom I/O, so no file is ever made for an export.
#include "Platform/Audio/M4AEncoder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/FfmpegSupport.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace parlix::platform {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;
constexpr int64_t kBitRatePerChannel = 48000;

[[noreturn]] void fail(const std::string& what, int error) {
  throw AudioError(AudioError::Code::codecFailed, what + ": " + ffmpeg::errorText(error), error);
}

// A seekable in-memory file for the muxer (it goes back to fill in sizes at the end).
class MemoryFile {
 public:
  static int write(void* opaque, uint8_t* data, int size) {
    auto& file = *static_cast<MemoryFile*>(opaque);
    const auto end = file.position_ + static_cast<std::size_t>(size);
    if (end > file.bytes_.size()) file.bytes_.resize(end);
    std::memcpy(file.bytes_.data() + file.position_, data, static_cast<std::size_t>(size));
    file.position_ = end;
    return size;
  }
  static int64_t seek(void* opaque, int64_t offset, int whence) {
    auto& file = *static_cast<MemoryFile*>(opaque);
    if (whence & AVSEEK_SIZE) return static_cast<int64_t>(file.bytes_.size());
    int64_t target = -1;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET:
        target = offset;
        break;
      case SEEK_CUR:
        target = static_cast<int64_t>(file.position_) + offset;
        break;
      case SEEK_END:
        target = static_cast<int64_t>(file.bytes_.size()) + offset;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    file.position_ = static_cast<std::size_t>(target);
    return target;
  }
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
  std::size_t position_ = 0;
};

struct OutputCloser {
  void operator()(AVFormatContext* context) const {
    if (context->pb != nullptr) {
      av_freep(&context->pb->buffer);
      avio_context_free(&context->pb);
    }
    avformat_free_context(context);
  }
};

class Encoding {
 public:
  Encoding(int channels, int sampleRate) : channels_(channels) {
    ffmpeg::quietLibrary();
    AVFormatContext* raw = nullptr;
    int error = avformat_alloc_output_context2(&raw, nullptr, "ipod", nullptr);
    if (error < 0 || raw == nullptr) fail("The M4A muxer is missing", error);
    output_.reset(raw);
    auto* ioBuffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
    if (ioBuffer == nullptr) throw std::bad_alloc();
    output_->pb =
        avio_alloc_context(ioBuffer, kIoBufferBytes, 1, &file_, nullptr, &MemoryFile::write, &MemoryFile::seek);
    if (output_->pb == nullptr) {
      av_free(ioBuffer);
      throw std::bad_alloc();
    }

    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (codec == nullptr) fail("No AAC encoder", AVERROR_ENCODER_NOT_FOUND);
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) throw std::bad_alloc();
    encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder_->sample_rate = sampleRate;
    av_channel_layout_default(&encoder_->ch_layout, channels);
    encoder_->bit_rate = kBitRatePerChannel * channels;
    encoder_->time_base = AVRational{1, sampleRate};
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((error = avcodec_open2(encoder_.get(), codec, nullptr)) < 0) {
      throw AudioError(AudioError::Code::invalidFormat,
                       "AAC cannot encode " + std::to_string(sampleRate) + " Hz: " + ffmpeg::errorText(error), error);
    }
    stream_ = avformat_new_stream(output_.get(), nullptr);
    if (stream_ == nullptr) throw std::bad_alloc();
    stream_->time_base = encoder_->time_base;
    if ((error = avcodec_parameters_from_context(stream_->codecpar, encoder_.get())) < 0) {
      fail("The AAC stream could not be described", error);
    }
    // Edit lists count in the movie's time scale; at the sample rate they are exact, so a
    // decoder trims the encoder's priming and padding to the very sample.
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "movie_timescale", sampleRate, 0);
    error = avformat_write_header(output_.get(), &options);
    av_dict_free(&options);
    if (error < 0) fail("The M4A header could not be written", error);

    SwrContext* resampler = nullptr;
    error = swr_alloc_set_opts2(&resampler, &encoder_->ch_layout, AV_SAMPLE_FMT_FLTP, sampleRate, &encoder_->ch_layout,
                                AV_SAMPLE_FMT_S16, sampleRate, 0, nullptr);
    resampler_.reset(resampler);
    if (error < 0 || (error = swr_init(resampler)) < 0) fail("The sample converter could not be made", error);
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!frame_ || !packet_) throw std::bad_alloc();
  }

  void add(std::span<const int16_t> pcm) {
    const auto frameSize = static_cast<std::size_t>(encoder_->frame_size > 0 ? encoder_->frame_size : 1024);
    const std::size_t frames = pcm.size() / static_cast<std::size_t>(channels_);
    for (std::size_t at = 0; at < frames; at += frameSize) {
      const auto count = static_cast<int>(std::min(frameSize, frames - at));
      av_frame_unref(frame_.get());
      frame_->nb_samples = count;
      frame_->format = AV_SAMPLE_FMT_FLTP;
      frame_->sample_rate = encoder_->sample_rate;
      av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout);
      int error = av_frame_get_buffer(frame_.get(), 0);
      if (error < 0) fail("An audio frame could not be made", error);
      const auto* input = reinterpret_cast<const uint8_t*>(pcm.data() + at * static_cast<std::size_t>(channels_));
      error = swr_convert(resampler_.get(), frame_->extended_data, count, &input, count);
      if (error < 0) fail("Samples could not be converted", error);
      frame_->pts = pts_;
      pts_ += count;
      send(frame_.get());
    }
  }

  std::vector<uint8_t> finish() {
    send(nullptr);
    const int error = av_write_trailer(output_.get());
    if (error < 0) fail("The M4A file could not be completed", error);
    avio_flush(output_->pb);
    return file_.take();
  }

 private:
  void send(AVFrame* frame) {
    int error = avcodec_send_frame(encoder_.get(), frame);
    if (error < 0) fail("AAC encoding failed", error);
    for (;;) {
      error = avcodec_receive_packet(encoder_.get(), packet_.get());
      if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return;
      if (error < 0) fail("AAC encoding failed", error);
      av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      error = av_interleaved_write_frame(output_.get(), packet_.get());
      if (error < 0) fail("The M4A file could not be written", error);
    }
  }

  const int channels_;
  MemoryFile file_;
  std::unique_ptr<AVFormatContext, OutputCloser> output_;
  ffmpeg::CodecContext encoder_;
  AVStream* stream_ = nullptr;
  ffmpeg::Resampler resampler_;
  ffmpeg::Frame frame_;
  ffmpeg::Packet packet_;
  int64_t pts_ = 0;
};

}  // namespace

std::vector<uint8_t> M4AEncoder::encode(std::span<const int16_t> pcm, int channels, int sampleRate) {
  if (channels < 1 || channels > 8 || sampleRate < 1) {
    throw AudioError(AudioError::Code::invalidFormat, "AAC cannot encode this channel count or rate");
  }
  Encoding encoding(channels, sampleRate);
  encoding.add(pcm);
  return encoding.finish();
}

}  // namespace parlix::platform
