// The format block (how the target lays out text) and the insertion-point block (the text
// around the caret and how the output joins it).
#include "Shared/AIEnhancement/AIEnhancementPromptBuilder.h"
#include "Shared/AIEnhancement/AIEnhancementPromptRuntimeContext.h"
#include "Shared/AIEnhancement/PromptContextSanitizer.h"
#include "Shared/AIEnhancement/PromptEscaping.h"
#include "Shared/Perception/AppSurfaceCatalog.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

// The list sentence, in three gaps: the line per enumerated item, the form of a point,
// and an extra sentence.
constexpr std::string_view kList1 = "Lay the text out for reading. If the speech lists two or more items by ordinal or number (first/second, firstl"
    "y/secondly/finally, 1/2/3), write one ";
constexpr std::string_view kList2 = " per item (\"1. …\"). If it is longer and covers three or more separate points (requests, decisions, facts or "
    "questions) without ordinals, write each point as a ";
constexpr std::string_view kList3 = " in spoken order.";
constexpr std::string_view kList4 = " Prefer a \"- \" list to paragraphs whenever the speech moves through three or more separate subjects. Every s"
    "poken sentence stays in the output: a sentence that announces the items (such as \"I have a few questions\" or"
    " \"two things today\") becomes the line before the list, a to-do heading included (\"two things today: one is "
    "A, two is B\" → \"Two things today:\", then \"1. A\", \"2. B\"), and a closing request becomes the line after "
    "it; never add a lead-in, heading or summary that was not spoken. One point, or a short message, stays as plain"
    " sentences.";
constexpr std::string_view kMail = "is an email body. Lay it out as:\n- salutation line if one was spoken, then a blank line\n- body paragraphs se"
    "parated by blank lines\n- items introduced by spoken ordinals or numbers, or announced as \"a few points\" → n"
    "umbered lines \"1. \"\n- three or more separate points with no ordinals and no such announcement → one plain p"
    "aragraph each, without numbers or bullets\nUse only the words that were spoken; no Markdown. The salutation is"
    " the name and greeting at the very start, even when the body continues after a comma: \"Hi Mr. Wang, about nex"
    "t week's meeting…\" → \"Hi Mr. Wang,\" alone on the first line, a blank line, then \"About next week's meeting"
    "…\".";
constexpr std::string_view kChat = "is a chat box. ";
constexpr std::string_view kNoOtherMarkdown = " No other Markdown.";
constexpr std::string_view kMarkdown = "renders Markdown. ";
constexpr std::string_view kBackticks = " Wrap file names, paths, commands, identifiers and model IDs in backticks, never product names.";
constexpr std::string_view kTasks = " Things to do become \"- [ ] \" task items below the spoken line that names them, which stays because it can c"
    "arry a date (\"things to do tomorrow:\", \"to-dos:\").";
constexpr std::string_view kRichText = "is a rich text editor; pasted lists render natively. ";
constexpr std::string_view kPlainText = "takes plain text. Lay the text out for reading. If the speech lists two or more items by ordinal or number, wr"
    "ite one numbered line per item (\"1. …\"). If it covers three or more separate points without ordinals, write "
    "each point as its own plain paragraph separated by blank lines, without numbers or bullets (\"a few points\" a"
    "lone is not an ordinal). Keep spoken framing on its own line; never add a lead-in, heading or summary. No Mark"
    "down. One point, or a short message, stays as plain sentences.";
constexpr std::string_view kSubItems = " An item that announces its own sub-items stays a list item, and its sub-items become nested items indented fo"
    "ur spaces under it (\"part one is A, in two steps: B, C\" → \"1. A, in two steps:\", then nested \"1. B\", \"2"
    ". C\").";
constexpr std::string_view kReplacesCaret = "Your output replaces ⟨caret⟩ in focused_field_text.";
constexpr std::string_view kJoinRule = "If the text before the caret ends with a line break or a closing mark, start with the content; otherwise start"
    " your output with the mark this join needs (starting with punctuation is expected; inside a sentence or when r"
    "eplacing a selection, usually none). A line break right after the caret counts as nothing following. End so it"
    " reads correctly before the text after, and never repeat the field text.";
constexpr std::string_view kColonRule = "If the text after the caret is what your output introduces or points to (a name, version, path, command, code,"
    " or list), end your output with a colon (\"：\" for Chinese, \": \" for English).";

std::string listSentence(std::string_view itemLine, std::string_view point, std::string_view extra) {
  std::string out(kList1);
  out += itemLine;
  out += kList2;
  out += point;
  out += kList3;
  out += extra;
  out += kList4;
  return out;
}

std::optional<std::string> guidance(Scenario scenario, std::optional<bool> richText) {
  switch (scenario) {
    case Scenario::mail:
      return std::string(kMail);
    case Scenario::instantMessaging:
      return std::string(kChat) + listSentence("numbered line", "\"- \" line", "") + std::string(kNoOtherMarkdown);
    case Scenario::code:
      return std::string(kMarkdown) + listSentence("Markdown list line", "\"- \" bullet item", "") +
             std::string(kSubItems) + std::string(kBackticks);
    case Scenario::notes:
      return std::string(kMarkdown) + listSentence("Markdown list line", "\"- \" bullet item", kTasks) +
             std::string(kSubItems);
    case Scenario::meeting:
    case Scenario::translate:
      return std::nullopt;
    case Scenario::general:
      break;
  }
  if (richText == true) {
    return std::string(kRichText) + listSentence("numbered line", "\"- \" line", "") + std::string(kNoOtherMarkdown);
  }
  return std::string(kPlainText);
}

// The text escaped, cut to its own length: escapes that lengthen it cost its end.
std::string escapedToOwnLength(std::string_view text) {
  return promptEscapedText(text, static_cast<int64_t>(UnicodeText::characterCount(text)));
}

bool removedByEscaping(std::string_view character) {
  for (char32_t c : UnicodeText::scalars(character)) {
    const bool bidi = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    if (!bidi && !PromptContextSanitizer::drops(c)) return false;
  }
  return true;
}

// Something other than a line break follows the caret on its line.
bool textFollowsCaret(std::string_view after) {
  for (std::string_view c : UnicodeText::characters(after)) {
    if (removedByEscaping(c)) continue;
    return !UnicodeText::isLineBreak(c);
  }
  return false;
}

}  // namespace

std::optional<std::string> AIEnhancementPromptBuilder::formatGuidanceBlock(const AIEnhancementPromptRuntimeContext& context,
                                                                         std::string_view nonce) {
  const auto text = guidance(AppSurfaceCatalog::scenario(context.appBundle()), context.richTextTarget());
  if (!text) return std::nullopt;
  std::string target = context.appName() ? promptEscapedText(*context.appName(), 60) : std::string();
  if (target.empty()) target = "this app";
  return "<parlix_format_" + std::string(nonce) + ">\nTarget: " + target + " " + *text + "\n</parlix_format_" +
         std::string(nonce) + ">\n\n";
}

std::optional<std::string> AIEnhancementPromptBuilder::insertionPointBlock(const AIEnhancementPromptRuntimeContext& context,
                                                                         std::string_view nonce) {
  if (!context.textBeforeCaret()) return std::nullopt;
  const std::string& fullBefore = *context.textBeforeCaret();
  const std::string fullAfter = context.textAfterCaret().value_or("");
  std::string before = fullBefore;
  const auto beforeChars = UnicodeText::characters(fullBefore);
  if (beforeChars.size() > 40) {
    before = std::string(kEllipsis) +
             fullBefore.substr(static_cast<std::size_t>(beforeChars[beforeChars.size() - 40].data() - fullBefore.data()));
  }
  std::string after = fullAfter;
  if (UnicodeText::characterCount(fullAfter) > 20) after = std::string(UnicodeText::prefix(fullAfter, 20)) + std::string(kEllipsis);

  std::string out = "<parlix_insert_" + std::string(nonce) + ">\n";
  out += kReplacesCaret;
  out += "\nText right before the caret: ";
  if (before.empty()) {
    out += "(nothing; the caret is at the start)";
  } else {
    out += "\u300C" + escapedToOwnLength(before) + "\u300D";
    if (!beforeChars.empty() && UnicodeText::isLineBreak(beforeChars.back())) {
      out += " (the caret is at the start of a new line)";
    }
  }
  out += "\nText right after the caret: ";
  out += after.empty() ? std::string("(nothing; the caret is at the end)") : "\u300C" + escapedToOwnLength(after) + "\u300D";
  if (context.selectedText() && !context.selectedText()->empty()) {
    out += "\nSelected text being replaced: \u300C" + escapedToOwnLength(*context.selectedText()) + "\u300D";
  }
  out += "\n";
  out += kJoinRule;
  if (textFollowsCaret(fullAfter)) {
    out += "\n";
    out += kColonRule;
  }
  out += "\n</parlix_insert_" + std::string(nonce) + ">\n\n";
  return out;
}

}  // namespace parlix
