// The character-by-character reveal of the capsule's text.
#include "Parlix/Input/TypewriterManager.h"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>

#include "Shared/Text/UnicodeText.h"

namespace parlix {

TypewriterManager::TypewriterManager(asio::any_io_executor mainExecutor, Config config)
    : executor_(std::move(mainExecutor)), config_(config) {}

TypewriterManager::~TypewriterManager() { cancelReveal(); }

void TypewriterManager::setText(const std::string& text, std::size_t revealedCount) {
  if (text == fullText_) return;
  cancelReveal();
  fullText_ = text;
  characters_.clear();
  for (std::string_view c : UnicodeText::characters(text)) characters_.emplace_back(c);
  show(std::min(characters_.size(), revealedCount));
  if (displayIndex_ < characters_.size()) {
    setAnimating(true);
    asio::co_spawn(executor_, reveal(weak_from_this(), generation_), asio::detached);
  } else {
    setAnimating(false);
  }
}

void TypewriterManager::finish() {
  cancelReveal();
  show(characters_.size());
  setAnimating(false);
}

awaitable<void> TypewriterManager::reveal(std::weak_ptr<TypewriterManager> weak, uint64_t generation) {
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
  if (auto self = weak.lock()) self->timer_ = timer;
  for (;;) {
    auto self = weak.lock();
    if (!self || self->generation_ != generation) co_return;
    if (self->displayIndex_ >= self->characters_.size()) break;
    self->show(self->displayIndex_ + 1);
    if (self->displayIndex_ >= self->characters_.size()) break;
    timer->expires_after(std::chrono::milliseconds(self->config_.charIntervalMs));
    self.reset();  // the manager may go away during the wait
    co_await timer->async_wait(asio::as_tuple(use_awaitable));
  }
  if (auto self = weak.lock(); self && self->generation_ == generation) self->setAnimating(false);
}

void TypewriterManager::show(std::size_t count) {
  displayIndex_ = count;
  std::string shown;
  for (std::size_t i = 0; i < count; ++i) shown += characters_[i];
  if (shown == displayedText_) return;
  displayedText_ = std::move(shown);
  notify();
}

void TypewriterManager::setAnimating(bool value) {
  if (value == isAnimating_) return;
  isAnimating_ = value;
  notify();
}

void TypewriterManager::cancelReveal() {
  ++generation_;
  if (timer_) timer_->cancel();
  timer_.reset();
}

void TypewriterManager::notify() {
  for (auto& observer : observers_) observer();
}

}  // namespace parlix
