// One write of text (and HTML) to the clipboard on the user's behalf, with what it
// displaced, so that the user's content can be put back exactly once the paste is done;
// and the plain clipboard helpers of the interface's copy actions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Parlix/Input/ClipboardAccessBehavior.h"
#include "Platform/Desktop/Clipboard.h"
#include "Shared/Foundation/Asio.h"

namespace parlix {

struct ClipboardCopyReceipt {
  std::string token;
  std::string textHash;
  int64_t writeChangeCount = 0;
  bool restoreScheduled = false;
};

// A value; copies share the clipboard adapter, which must outlive them. Its operations
// may run on any thread (the adapter serialises them); the injection service runs them
// on its clipboard queue so that no two clipboard operations of the app overlap.
class ClipboardLease {
 public:
  // The forms written for a paste: the text for every client (UTF8_STRING and
  // text/plain), the HTML when given, and markers that keep clipboard managers from
  // keeping this transient content.
  static std::vector<platform::ClipboardEntry> makePasteboardItem(const std::string& text, const std::optional<std::string>& html);
  // Every form of the clipboard's current content, for a restore; nullopt when the owner
  // did not answer.
  static std::optional<std::vector<platform::ClipboardEntry>> snapshotItems(platform::Clipboard& clipboard);
  // 64-bit FNV-1a of the UTF-8 bytes, lower-case hex without leading zeros.
  static std::string textHash(std::string_view text);

  // Writes the text, after taking a snapshot when a restore is wanted and the access
  // behaviour allows; nullopt when the write failed (the snapshot is then back).
  static std::optional<ClipboardLease> acquire(platform::Clipboard& clipboard, const std::string& text,
                                               const std::optional<std::string>& html, bool restoreOriginal,
                                               ClipboardAccessBehaviorProviding& accessProvider);

  // The clipboard still holds what this lease wrote (same change count, same text).
  bool stillOwnsPasteboard() const;
  // Puts the saved content back unless somebody changed the clipboard since the write.
  // True when a restore was owed, done and accepted.
  bool restoreOriginal() const;
  // Waits `afterMs` on `executor`, then restores; a cancelled wait still restores.
  awaitable<bool> restoreOriginal(asio::any_io_executor executor, int64_t afterMs) const;
  // Restores later on `executor` (at once below 1 ms) without waiting for it.
  void scheduleRestore(asio::any_io_executor executor, int64_t afterMs) const;

  // The copy-only path: the text stays on the clipboard, put back after `restoreAfterMs`
  // when that is above 0.
  static std::optional<ClipboardCopyReceipt> copyPlainText(platform::Clipboard& clipboard, asio::any_io_executor executor,
                                                           const std::string& text, int64_t restoreAfterMs);

  std::string token;
  std::string text;
  std::string textHashValue;
  std::optional<std::string> originalPlainText;
  std::vector<platform::ClipboardEntry> savedItems;  // the forms of the one displaced item
  bool hadOriginalItems = false;
  int64_t writeChangeCount = 0;
  bool canReadPasteboard = true;
  bool shouldRestoreOriginal = false;
  // Requests for clipboard content answered before this write: more means the pasted
  // text has been fetched.
  int64_t servedAtWrite = 0;

 private:
  platform::Clipboard* clipboard_ = nullptr;
};

// The interface's plain copies: no lease, no markers, no restore.
bool writePlainTextToPasteboard(platform::Clipboard& clipboard, const std::string& text);
std::optional<std::string> readPlainTextFromPasteboard(platform::Clipboard& clipboard);
// Every (form, bytes) pair of the clipboard's content.
std::vector<std::pair<std::string, std::string>> snapshotPasteboardEntries(platform::Clipboard& clipboard);

}  // namespace parlix
