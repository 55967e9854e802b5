// The context sources that read the application in front for the AI rewrite: what each
// source is, what it is given, and what it answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/EnumTable.h"

namespace parlix {

enum class ContextSource {
  focusedFieldText, windowTitle, selectedText, windowBodyText, editorFilePath, focusedAppName, focusedAppBundle, clipboard, dateTime
};
inline constexpr EnumTable<ContextSource, 9> kContextSourceTable{{{
    {ContextSource::focusedFieldText, "focusedFieldText"},
    {ContextSource::windowTitle, "windowTitle"},
    {ContextSource::selectedText, "selectedText"},
    {ContextSource::windowBodyText, "windowBodyText"},
    {ContextSource::editorFilePath, "editorFilePath"},
    {ContextSource::focusedAppName, "focusedAppName"},
    {ContextSource::focusedAppBundle, "focusedAppBundle"},
    {ContextSource::clipboard, "clipboard"},
    {ContextSource::dateTime, "dateTime"},
}}};

// What a source is told about the application in front.
struct CaptureEnvironment {
  int32_t pid = 0;
  std::optional<std::string> bundleId{};  // the application id
  std::optional<std::string> appName{};
  bool axTrusted = false;
  bool isSecureField = false;
};

// A text, a list of terms, or a text with what stands before and after the caret.
struct ContextValue {
  enum class Kind { text, terms, caretText };
  Kind kind = Kind::text;
  std::string text;
  std::vector<std::string> terms;
  std::optional<std::string> before;
  std::optional<std::string> after;

  static ContextValue makeText(std::string text) { return {Kind::text, std::move(text), {}, std::nullopt, std::nullopt}; }
  bool operator==(const ContextValue&) const = default;
};

// A context source. Answers a value or nothing, never throws, and caps what it answers.
class ContextSourceProvider {
 public:
  virtual ~ContextSourceProvider() = default;
  virtual ContextSource source() const = 0;
  virtual bool isContentSensitive() const = 0;
  virtual awaitable<std::optional<ContextValue>> capture(CaptureEnvironment environment) = 0;
};

}  // namespace parlix
