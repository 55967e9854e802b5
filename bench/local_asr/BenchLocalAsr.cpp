// bench_local_asr: the CPU runtime's Qwen3-ASR streaming on models of the published 0.6B
// and 1.7B shapes (4-bit decoder, bf16 audio encoder, as the MLX conversions are) with
// random weights written at bench time. 30 s of audio is fed at real time in 100 ms
// pieces to a session configured as the engine configures it; the figures are the share
// of the audio's duration the session spent decoding (rtf), the time from the end of the
// audio to the session's final text, and the process's peak resident size.
//
// Random weights never end an answer, so each pass writes its token limit: the bench sets
// it to 8, about what a pass writes for real speech (the unconfirmed tail and what the new
// audio adds) instead of the engine's 512.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "Inference/Speech/CpuQwen3ASRModel.h"
#include "bench/lm/BenchSupport.h"
#include "bench/lm/RandomModel.h"

namespace {

using namespace parlix::inference;
using namespace parlix::inference::bench;
using Clock = std::chrono::steady_clock;

constexpr int kSampleRate = 16000;
constexpr double kAudioSeconds = 30.0;
constexpr int kPieceSamples = 1600;

struct AsrShape {
  const char* name;
  int audioWidth, audioLayers, audioHeads, audioFfn;
  ModelShape text;
};

// The folder of a random model of the shape, laid out as the MLX conversions are.
void writeModel(const std::filesystem::path& folder, const AsrShape& s, uint64_t seed) {
  std::filesystem::create_directories(folder);
  const ModelShape& t = s.text;
  const nlohmann::json config = {
      {"model_type", "qwen3_asr"},
      {"support_languages", {"Chinese", "English"}},
      {"quantization", {{"group_size", t.groupSize}, {"bits", 4}}},
      {"thinker_config",
       {{"model_type", "qwen3_asr_thinker"},
        {"audio_token_id", 151676},
        {"audio_start_token_id", 151669},
        {"audio_end_token_id", 151670},
        {"audio_config",
         {{"num_mel_bins", 128}, {"encoder_layers", s.audioLayers}, {"encoder_attention_heads", s.audioHeads},
          {"encoder_ffn_dim", s.audioFfn}, {"d_model", s.audioWidth}, {"output_dim", t.hidden},
          {"downsample_hidden_size", 480}, {"n_window", 50}, {"n_window_infer", 800},
          {"max_source_positions", 1500}, {"activation_function", "gelu"}}},
        {"text_config",
         {{"vocab_size", t.vocab}, {"hidden_size", t.hidden}, {"intermediate_size", t.intermediate},
          {"num_hidden_layers", t.layers}, {"num_attention_heads", t.heads}, {"num_key_value_heads", t.kvHeads},
          {"head_dim", t.headDim}, {"rms_norm_eps", 1e-6}, {"rope_theta", 1000000.0},
          {"tie_word_embeddings", true}}}}}};
  std::ofstream(folder / "config.json") << config.dump(1);
  std::ofstream(folder / "preprocessor_config.json")
      << R"({"feature_extractor_type": "WhisperFeatureExtractor", "feature_size": 128, "hop_length": 160,
             "n_fft": 400, "sampling_rate": 16000})";
  // Byte tokens and the control tokens at the published ids.
  nlohmann::json vocab = nlohmann::json::object();
  for (int b = 0; b < 256; ++b) vocab["b" + std::to_string(b)] = b;
  std::ofstream(folder / "vocab.json") << vocab.dump();
  std::ofstream(folder / "merges.txt") << "#version: 0.2\n";
  nlohmann::json added = nlohmann::json::object();
  const std::pair<int, const char*> specials[] = {{151643, "<|endoftext|>"},   {151644, "<|im_start|>"},
                                                  {151645, "<|im_end|>"},      {151669, "<|audio_start|>"},
                                                  {151670, "<|audio_end|>"},   {151676, "<|audio_pad|>"},
                                                  {151704, "<asr_text>"}};
  for (const auto& [id, content] : specials)
    added[std::to_string(id)] = {{"content", content}, {"special", std::string(content) != "<asr_text>"}};
  std::ofstream(folder / "tokenizer_config.json") << nlohmann::json{{"added_tokens_decoder", added}}.dump();

  std::vector<RandomTensor> tensors = qwen3DecoderTensors(t);
  auto dense = [&](const std::string& name, std::vector<int64_t> shape, float spread) {
    tensors.push_back({name, "BF16", std::move(shape), RandomTensor::Fill::spread, spread});
  };
  const std::string a = "audio_tower.";
  const int w = s.audioWidth;
  dense(a + "conv2d1.weight", {480, 3, 3, 1}, 0.5f);
  dense(a + "conv2d2.weight", {480, 3, 3, 480}, 0.02f);
  dense(a + "conv2d3.weight", {480, 3, 3, 480}, 0.02f);
  for (int i = 1; i <= 3; ++i) dense(a + "conv2d" + std::to_string(i) + ".bias", {480}, 0.05f);
  dense(a + "conv_out.weight", {w, 480 * 16}, 0.02f);
  for (int l = 0; l < s.audioLayers; ++l) {
    const std::string p = a + "layers." + std::to_string(l) + ".";
    for (const char* n : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
      dense(p + "self_attn." + n + ".weight", {w, w}, 1.7f / std::sqrt(float(w)));
      dense(p + "self_attn." + n + ".bias", {w}, 0.05f);
    }
    dense(p + "fc1.weight", {s.audioFfn, w}, 1.7f / std::sqrt(float(w)));
    dense(p + "fc1.bias", {s.audioFfn}, 0.05f);
    dense(p + "fc2.weight", {w, s.audioFfn}, 1.7f / std::sqrt(float(s.audioFfn)));
    dense(p + "fc2.bias", {w}, 0.05f);
    for (const char* n : {"self_attn_layer_norm", "final_layer_norm"}) {
      tensors.push_back({p + n + ".weight", "BF16", {w}, RandomTensor::Fill::one, 1.0f});
      dense(p + n + ".bias", {w}, 0.05f);
    }
  }
  tensors.push_back({a + "ln_post.weight", "BF16", {w}, RandomTensor::Fill::one, 1.0f});
  dense(a + "ln_post.bias", {w}, 0.05f);
  dense(a + "proj1.weight", {w, w}, 1.7f / std::sqrt(float(w)));
  dense(a + "proj1.bias", {w}, 0.05f);
  dense(a + "proj2.weight", {t.hidden, w}, 1.7f / std::sqrt(float(w)));
  dense(a + "proj2.bias", {t.hidden}, 0.05f);
  writeRandomSafetensors(folder / "model.safetensors", tensors, seed);
}

// Speech-like audio: a voice of wandering pitch with harmonics, syllables and pauses, and noise.
std::vector<float> testAudio(double seconds) {
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> out(size_t(seconds * kSampleRate));
  double phase = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const double t = double(i) / kSampleRate;
    const double pitch = 140 + 40 * std::sin(2 * M_PI * 0.7 * t);
    phase += 2 * M_PI * pitch / kSampleRate;
    const double syllable = std::max(0.0, std::sin(2 * M_PI * 3.5 * t)) * (std::fmod(t, 4.0) < 3.2 ? 1.0 : 0.0);
    double voice = 0;
    for (int h = 1; h <= 6; ++h) voice += std::sin(h * phase) / h;
    out[i] = float(0.2 * syllable * voice) + noise(rng);
  }
  return out;
}

struct StreamFigures {
  double rtf = 0;
  double finalLatencyMs = 0;
  int passes = 0;
};

StreamFigures stream(CpuQwen3ASRModel& model, const std::vector<float>& audio) {
  QwenStreamingConfiguration configuration;  // the engine's values
  configuration.language = "Chinese";
  configuration.maxTokensPerPass = 8;
  auto session = model.startStreaming(configuration);
  boost::asio::thread_pool reader(1);
  std::promise<Clock::time_point> ended;
  std::promise<SpeechDiagnostics> statistics;
  auto read = [](std::shared_ptr<SpeechEventStream<QwenTranscriptionEvent>> events, std::promise<Clock::time_point>& ended,
                 std::promise<SpeechDiagnostics>& statistics) -> parlix::awaitable<void> {
    while (auto event = co_await events->next()) {
      if (auto* stats = std::get_if<QwenStatistics>(&*event)) statistics.set_value(stats->stopDiagnostics.value_or(SpeechDiagnostics{}));
      if (std::holds_alternative<QwenEnded>(*event)) ended.set_value(Clock::now());
    }
  };
  auto done = boost::asio::co_spawn(reader, read(session->events(), ended, statistics), boost::asio::use_future);
  const auto start = Clock::now();
  for (size_t at = 0; at < audio.size(); at += kPieceSamples) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(at * 1000 / kSampleRate));
    session->feed(std::span(audio).subspan(at, std::min<size_t>(kPieceSamples, audio.size() - at)));
  }
  std::this_thread::sleep_until(start + std::chrono::milliseconds(int64_t(audio.size()) * 1000 / kSampleRate));
  const auto stopped = Clock::now();
  session->stop();
  const auto endedAt = ended.get_future().get();
  const auto stats = statistics.get_future().get();
  done.get();
  reader.join();
  StreamFigures f;
  f.finalLatencyMs = std::chrono::duration<double, std::milli>(endedAt - stopped).count();
  f.rtf = std::stod(stats.at("swift_streaming_decode_busy_ms")) / (1000.0 * double(audio.size()) / kSampleRate);
  f.passes = std::stoi(stats.at("swift_streaming_decode_pass_count"));
  return f;
}

}  // namespace

int main() {
  const ScratchFolder scratch("parlix-bench-asr");
  if (scratch.path().empty()) return 1;
  const std::filesystem::path dir = scratch.path();

  const AsrShape shapes[] = {
      {"0_6b", 896, 18, 14, 3584, ModelShape{28, 1024, 16, 8, 128, 3072, 151936, 64}},
      {"1_7b", 1024, 24, 16, 4096, ModelShape{28, 2048, 16, 8, 128, 6144, 151936, 64}},
  };
  const auto audio = testAudio(kAudioSeconds);
  boost::asio::thread_pool producers(1);
  std::printf("threads: %d\n", ThreadPool::shared().size());
  StreamFigures figures[2];
  for (int i = 0; i < 2; ++i) {
    const auto folder = dir / shapes[i].name;
    writeModel(folder, shapes[i], 7 + uint64_t(i));
    {
      const auto model = CpuQwen3ASRModel::load(folder, producers.get_executor());
      std::printf("load average before the %s run: %s\n", shapes[i].name, loadAverage().c_str());
      figures[i] = stream(*model, audio);
      std::printf("qwen3_asr_%s: %d passes, rtf %.3f, final latency %.0f ms, load average after: %s\n",
                  shapes[i].name, figures[i].passes, figures[i].rtf, figures[i].finalLatencyMs, loadAverage().c_str());
    }
    std::filesystem::remove_all(folder);
  }
  producers.join();
  std::printf("qwen3_asr_0_6b_rtf: %.3f\n", figures[0].rtf);
  std::printf("qwen3_asr_1_7b_rtf: %.3f\n", figures[1].rtf);
  std::printf("qwen3_asr_0_6b_final_latency_ms: %.0f ms\n", figures[0].finalLatencyMs);
  std::printf("peak_rss_mb: %.0f MB\n", statusMb("VmHWM"));
  return 0;
}
