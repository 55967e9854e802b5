// Reveals a text one character after another for the recorder capsule: when the shown
// text is replaced by a longer one, what is on screen stays and the rest follows at a
// fixed pace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Shared/Foundation/Asio.h"

namespace parlix {

// Main thread only: create it, call it and observe it there; its reveal runs on the main
// executor given. Create with std::make_shared (the reveal holds it weakly and stops
// when it is gone).
class TypewriterManager : public std::enable_shared_from_this<TypewriterManager> {
 public:
  struct Config {
    int64_t charIntervalMs = 50;
  };

  TypewriterManager(asio::any_io_executor mainExecutor, Config config);
  ~TypewriterManager();

  // A new target text, and how many of its characters show at once.
  void setText(const std::string& text, std::size_t revealedCount);
  // The whole text at once; the reveal stops.
  void finish();

  const std::string& displayedText() const { return displayedText_; }
  const std::string& fullText() const { return fullText_; }
  std::size_t displayIndex() const { return displayIndex_; }
  bool isAnimating() const { return isAnimating_; }
  // Called after displayedText or isAnimating really changed.
  void observe(std::function<void()> onChange) { observers_.push_back(std::move(onChange)); }

 private:
  awaitable<void> reveal(std::weak_ptr<TypewriterManager> weak, uint64_t generation);
  void show(std::size_t count);
  void setAnimating(bool value);
  void cancelReveal();
  void notify();

  asio::any_io_executor executor_;
  Config config_;
  std::string displayedText_;
  std::string fullText_;
  std::vector<std::string> characters_;  // of fullText_
  std::size_t displayIndex_ = 0;
  bool isAnimating_ = false;
  uint64_t generation_ = 0;  // a reveal runs while its generation is current
  std::shared_ptr<asio::steady_timer> timer_;
  std::vector<std::function<void()>> observers_;
};

}  // namespace parlix
