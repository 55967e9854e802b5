// The event stream, the decode slot and the model-folder check of the speech-model runtime.
#include <unistd.h>

#include <fstream>
#include <future>

#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "Inference/Core/InferenceError.h"
#include "Inference/Speech/AsyncSlot.h"
#include "Inference/Speech/LocalModelFolder.h"
#include "Inference/Speech/SpeechEventStream.h"
#include "Shared/ASR/ASRModelSeriesRegistry.h"

namespace parlix::inference {
namespace {

struct Pool {
  asio::thread_pool threads{2};
  ~Pool() { threads.join(); }
  template <class T>
  std::future<T> start(awaitable<T> work) {
    return asio::co_spawn(threads.get_executor(), std::move(work), asio::use_future);
  }
};

TEST(SpeechEventStreamTest, DeliversInOrderThenEndsOrFails) {
  Pool pool;
  auto stream = SpeechEventStream<int>::make();
  auto first = pool.start(stream->next());
  stream->push(1);
  EXPECT_EQ(first.get(), 1);
  stream->push(2);
  stream->push(3);
  stream->finish();
  stream->push(4);  // after the end: dropped
  EXPECT_EQ(pool.start(stream->next()).get(), 2);
  EXPECT_EQ(pool.start(stream->next()).get(), 3);
  EXPECT_EQ(pool.start(stream->next()).get(), std::nullopt);

  auto failing = SpeechEventStream<int>::make();
  failing->push(7);
  failing->fail(std::make_exception_ptr(std::runtime_error("decoder failed")));
  EXPECT_EQ(pool.start(failing->next()).get(), 7);
  EXPECT_THROW(pool.start(failing->next()).get(), std::runtime_error);
}

TEST(SpeechEventStreamTest, CancelledReaderLeavesTheStreamUsable) {
  Pool pool;
  auto stream = SpeechEventStream<int>::make();
  asio::cancellation_signal signal;
  auto strand = asio::make_strand(pool.threads.get_executor());
  auto waiting = asio::co_spawn(strand, stream->next(), asio::bind_cancellation_slot(signal.slot(), asio::use_future));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  asio::post(strand, [&] { signal.emit(asio::cancellation_type::terminal); });
  EXPECT_ANY_THROW(waiting.get());
  stream->push(5);
  EXPECT_EQ(pool.start(stream->next()).get(), 5);
}

TEST(AsyncSlotTest, HandsTheSlotOverInArrivalOrderSkippingCancelledWaiters) {
  Pool pool;
  int released = 0;
  auto slot = AsyncSlot::make([&] { ++released; });
  auto held = slot->tryAcquire();
  ASSERT_TRUE(held);
  EXPECT_FALSE(slot->tryAcquire());

  asio::cancellation_signal signal;
  auto strand = asio::make_strand(pool.threads.get_executor());
  auto cancelled = asio::co_spawn(strand, slot->acquire(), asio::bind_cancellation_slot(signal.slot(), asio::use_future));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto next = pool.start(slot->acquire());
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  asio::post(strand, [&] { signal.emit(asio::cancellation_type::terminal); });
  EXPECT_ANY_THROW(cancelled.get());

  held = AsyncSlot::Lease();
  auto lease = next.get();
  EXPECT_TRUE(lease);
  EXPECT_TRUE(slot->isHeld());
  EXPECT_EQ(released, 0);
  lease = AsyncSlot::Lease();
  EXPECT_FALSE(slot->isHeld());
  EXPECT_EQ(released, 1);
}

class LocalModelFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = LocalModelFolder::of(ASRModelSeriesRegistry::nemotron(), "0.6b-8bit");
    std::filesystem::create_directories(folder.path);
    for (const auto& [name, size] : folder.variant.files) {
      { std::ofstream(folder.path / name) << "x"; }
      std::filesystem::resize_file(folder.path / name, std::uintmax_t(size));
    }
  }
  std::string errorOf() {
    try {
      folder.verify();
    } catch (const InferenceError& error) {
      return error.what();
    }
    return "";
  }
  LocalModelFolder folder;
};

TEST_F(LocalModelFolderTest, AcceptsACompleteFolder) {
  EXPECT_EQ(folder.path, *ASRModelSeriesRegistry::nemotron().modelPath("0.6b-8bit"));
  EXPECT_EQ(errorOf(), "");
  EXPECT_THROW(LocalModelFolder::of(ASRModelSeriesRegistry::nemotron(), "../../etc"), InferenceError);
}

TEST_F(LocalModelFolderTest, RefusesMissingIncompleteForeignOrAlteredFiles) {
  std::filesystem::remove(folder.path / "vocab.txt");
  EXPECT_EQ(errorOf(), "vocab.txt is missing from nemotron-asr-0.6b-8bit");
  SetUp();

  std::filesystem::resize_file(folder.path / "model.safetensors", 1000);
  EXPECT_EQ(errorOf(), "model.safetensors is incomplete in nemotron-asr-0.6b-8bit");
  SetUp();

  const auto outside = std::filesystem::path(std::getenv("HOME")) / "elsewhere.txt";
  { std::ofstream(outside) << "x"; }
  std::filesystem::remove(folder.path / "vocab.txt");
  std::filesystem::create_symlink(outside, folder.path / "vocab.txt");
  EXPECT_EQ(errorOf(), "vocab.txt resolves outside the model folder");
  std::filesystem::remove(folder.path / "vocab.txt");
  SetUp();

  { std::ofstream(folder.path / "vocab.txt", std::ios::trunc) << "abc"; }
  folder.variant.sha256["vocab.txt"] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(errorOf(), "");
  folder.variant.sha256["vocab.txt"] = std::string(64, '0');
  EXPECT_EQ(errorOf(), "vocab.txt in nemotron-asr-0.6b-8bit does not match its SHA-256 digest");
}

}  // namespace
}  // namespace parlix::inference
