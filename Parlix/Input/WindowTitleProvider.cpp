// Window titles, the Lark/Feishu conversation name and technical titles.
#include "Parlix/Input/WindowTitleProvider.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kBudget = std::chrono::milliseconds(150);
constexpr auto kRequestLimit = std::chrono::milliseconds(100);
constexpr std::size_t kMaxExamined = 500;
constexpr int kMaxDepth = 23;
constexpr std::size_t kMaxRoleLength = 64;
constexpr std::size_t kMaxValueLength = 120;
constexpr double kBandAbove = -100;
constexpr double kBandBelow = 40;
constexpr double kSameRow = 4;

// The Linux application ids of the Lark and Feishu desktop clients (lower-cased).
const std::set<std::string> kLarkIds{"feishu", "lark", "bytedance-feishu", "bytedance-lark", "feishu-desktop"};
const std::set<std::string> kProductWords{"lark", "feishu", "飞书"};
const std::set<std::string> kUnsearchedRoles{"AXTextArea", "AXTextField", "AXList", "AXTable", "AXOutline", "AXScrollArea"};

struct Search {
  AXAccess& access;
  Clock::time_point deadline;
  platform::Rect window;
  platform::Point anchor;
  std::optional<std::string> appName;
  std::size_t examined = 0;
  struct Best {
    std::string text;
    double relativeTop;
    double left;
  };
  std::optional<Best> best{};

  // Every request gets what is left of the budget, at most 0.1 s.
  bool budget() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    access.setMessagingTimeout(std::min(left, kRequestLimit));
    return true;
  }

  void visit(const AccessibleElement& element, int depth) {
    if (Clock::now() >= deadline || examined >= kMaxExamined || depth > kMaxDepth) return;
    ++examined;
    if (!budget()) return;
    const std::optional<std::string> role = access.role(element);
    if (!role || role->size() > kMaxRoleLength || kUnsearchedRoles.count(*role) != 0) return;
    if (!budget()) return;
    const std::optional<platform::Rect> frame = access.frame(element);
    const bool sized = frame && frame->width > 0 && frame->height > 0;
    if (sized && (frame->maxX() < anchor.x || frame->minY() > anchor.y)) return;
    if (sized && *role == "AXStaticText" && frame->minX() >= anchor.x && frame->minX() <= window.maxX()) {
      const double relativeTop = frame->minY() - window.minY();
      if (relativeTop >= kBandAbove && relativeTop <= kBandBelow && budget()) {
        auto states = access.bus().states(element);
        if (!states || states->showing) consider(access.value(element), relativeTop, frame->minX());
      }
    }
    if (!budget()) return;
    for (const auto& child : access.children(element)) {
      if (!(child == element)) visit(child, depth + 1);
    }
  }

  void consider(const std::optional<std::string>& value, double relativeTop, double left) {
    if (!value) return;
    const std::string text(UnicodeText::trimmingWhitespaceAndNewlines(*value));
    if (text.empty() || UnicodeText::characterCount(text) > kMaxValueLength) return;
    if (!WindowTitleProvider::acceptableTitleCandidate(text, appName, relativeTop)) return;
    const bool better = !best || relativeTop < best->relativeTop - kSameRow ||
                        (std::fabs(relativeTop - best->relativeTop) <= kSameRow && left < best->left);
    if (better) best = Best{text, relativeTop, left};
  }
};

bool isPhoneNumberLike(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return false;
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string WindowTitleProvider::normalizedTitle(const std::string& title) {
  return UnicodeText::lowercased(UnicodeText::nfc(UnicodeText::trimmingWhitespaceAndNewlines(title)));
}

bool WindowTitleProvider::isTechnicalTitle(const std::string& title) {
  const std::size_t dash = title.find(" - ");
  if (dash == std::string::npos) return false;
  const std::string name = title.substr(0, dash);
  const std::string route = title.substr(dash + 3);
  const auto nameCharacters = UnicodeText::characters(name);
  if (nameCharacters.size() < 3 || !UnicodeText::isUppercase(nameCharacters.front())) return false;
  for (auto c : nameCharacters) {
    if (!UnicodeText::isLetter(c) && !UnicodeText::isNumber(c)) return false;
  }
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= route.size()) {
    const std::size_t colon = std::min(route.find(':', start), route.size());
    if (colon > start) pieces.push_back(route.substr(start, colon - start));
    start = colon + 1;
  }
  if (pieces.size() < 2) return false;
  for (const auto& piece : pieces) {
    for (char c : piece) {
      const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!allowed) return false;
    }
  }
  return true;
}

bool WindowTitleProvider::isGenericLarkTitle(const std::optional<std::string>& bundleId, const std::optional<std::string>& title) {
  if (!bundleId) return false;
  const std::string id = UnicodeText::lowercased(*bundleId);
  const bool lark = kLarkIds.count(id) != 0 ||
                    std::any_of(kLarkIds.begin(), kLarkIds.end(), [&](const std::string& known) { return id.rfind(known + ".", 0) == 0; });
  if (!lark) return false;
  if (!title) return true;
  const std::string normalized = normalizedTitle(*title);
  if (normalized.empty() || kProductWords.count(normalized) != 0) return true;
  return isTechnicalTitle(*title);
}

bool WindowTitleProvider::acceptableTitleCandidate(const std::string& text, const std::optional<std::string>& appName, double relativeTop) {
  if (relativeTop < kBandAbove || relativeTop > kBandBelow) return false;
  if (isPhoneNumberLike(text)) return false;
  const std::string normalized = normalizedTitle(text);
  if (kProductWords.count(normalized) != 0) return false;
  return !(appName && normalized == normalizedTitle(*appName));
}

std::optional<std::string> WindowTitleProvider::findConversationTitle(AXAccess& access, const AccessibleElement& window,
                                                                      const std::optional<std::string>& appName) {
  Search search{access, Clock::now() + kBudget, {}, {}, appName, 0, std::nullopt};
  if (!search.budget()) return std::nullopt;
  const std::optional<platform::Rect> frame = access.frame(window);
  if (!frame || !frame->isFinite()) return std::nullopt;
  search.window = *frame;
  // Top-left coordinates: the conversation name sits right of the list and near the top.
  search.anchor = {frame->minX() + std::max(0.23 * frame->width, 220.0), frame->minY() + std::min(0.22 * frame->height, 180.0)};
  search.visit(window, 0);
  if (!search.best) return std::nullopt;
  return search.best->text;
}

std::optional<std::string> WindowTitleProvider::read(AXAccess& access, platform::Accessibility& bus, const CaptureEnvironment& environment) {
  if (environment.pid == 0) return std::nullopt;
  access.setMessagingTimeout(kRequestLimit);
  std::optional<AccessibleElement> window = bus.focusedWindow(environment.pid);
  if (!window) return std::nullopt;
  std::optional<std::string> title = access.title(*window);
  if (title) title = std::string(UnicodeText::trimmingWhitespaceAndNewlines(*title));
  if (isGenericLarkTitle(environment.bundleId, title)) {
    if (auto conversation = findConversationTitle(access, *window, environment.appName)) return conversation;
  }
  if (title && !title->empty() && !isTechnicalTitle(*title)) return title;
  return std::nullopt;
}

awaitable<std::optional<ContextValue>> WindowTitleProvider::capture(CaptureEnvironment environment) {
  platform::Accessibility& bus = desktop_.accessibility;
  auto work = [&bus, environment] {
    AXAccess access(bus);
    return read(access, bus, environment);
  };
  auto title = co_await perform(bus, std::move(work));
  if (!title) co_return std::nullopt;
  co_return ContextValue::makeText(std::move(*title));
}

}  // namespace parlix
