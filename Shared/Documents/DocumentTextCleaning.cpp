// Noise cleaning of extracted document text, and cutting text into bounded chunks.
#include <algorithm>

#include "Shared/Documents/DocumentParser.h"
#include "Shared/Text/RegexHelpers.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

constexpr std::size_t kChunkCharacters = 600;
constexpr std::size_t kSmallChunkCharacters = 200;
constexpr std::size_t kMaxChunks = 200;

struct Replacement {
  std::optional<RegularExpression> regex;
  const char* replacement;
  const char* needs;  // the pattern cannot match a text holding none of these bytes
};

const std::vector<Replacement>& wholeTextReplacements() {
  static const std::vector<Replacement> replacements = {
      {RegularExpression::make("```[\\s\\S]*?```"), "\n", "`"},
      {RegularExpression::make("`[^`]+`"), " ", "`"},
      {RegularExpression::make("!\\[[^\\]]*\\]\\([^)]*\\)"), " ", "!"},
      {RegularExpression::make("\\[([^\\]]+)\\]\\([^)]*\\)"), "$1", "["},
      {RegularExpression::make("</?[A-Za-z][^>]*>"), " ", "<"},
      {RegularExpression::make("(?i)(?:https?://|www\\.)\\S+"), " ", ":wW"},
  };
  return replacements;
}

const std::vector<Replacement>& lineReplacements() {
  static const std::vector<Replacement> replacements = {
      {RegularExpression::make("^\\s*#{1,6}\\s+"), "", "#"},
      {RegularExpression::make("^\\s*>+\\s*"), "", ">"},
      {RegularExpression::make("^\\s*[-*+]\\s+"), "", "-*+"},
      {RegularExpression::make("^\\s*\\d+\\.\\s+"), "", "."},
      {RegularExpression::make("[*_]{1,3}([^*_]+)[*_]{1,3}"), "$1", "*_"},
  };
  return replacements;
}

std::string apply(const std::vector<Replacement>& replacements, std::string text) {
  for (const auto& r : replacements) {
    if (text.find_first_of(r.needs) == std::string::npos) continue;
    text = RegexHelpers::replacingMatches(r.regex, text, r.replacement);
  }
  return text;
}

std::string join(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

std::string withoutFrontMatter(std::string_view text) {
  const auto lines = UnicodeText::splitAtLineBreakScalars(text);
  if (UnicodeText::trimmingSpacesAndTabs(lines[0]) != "---") return std::string(text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto trimmed = UnicodeText::trimmingSpacesAndTabs(lines[i]);
    if (trimmed == "---" || trimmed == "...") {
      return join(std::vector<std::string_view>(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines.end()));
    }
  }
  return std::string(text);
}

bool consistsOnlyOf(std::string_view text, std::string_view allowed) {
  return text.find_first_not_of(allowed) == std::string_view::npos;
}

bool isRuleLine(std::string_view line) {
  const auto trimmed = UnicodeText::trimmingSpacesAndTabs(line);
  if (UnicodeText::characterCount(trimmed) <= 2) return false;
  if (trimmed.find_first_of("-|") != std::string_view::npos && consistsOnlyOf(trimmed, "|-: ")) return true;
  return consistsOnlyOf(trimmed, "-*_");
}

std::vector<std::string> paragraphs(std::string_view text) {
  std::vector<std::string> result;
  std::vector<std::string_view> gathered;
  const auto end = [&] {
    const std::string paragraph(UnicodeText::trimmingWhitespaceAndNewlines(join(gathered)));
    if (!paragraph.empty()) result.push_back(paragraph);
    gathered.clear();
  };
  for (std::string_view line : UnicodeText::splitAtLineBreakCharacters(text)) {
    const auto trimmed = UnicodeText::trimmingSpacesAndTabs(line);
    if (trimmed.empty()) {
      end();
    } else {
      gathered.push_back(trimmed);
    }
  }
  end();
  return result;
}

bool endsSentence(std::string_view character) {
  static const std::string_view kMarks[] = {"。", "！", "？", ".", "!", "?", "；", ";"};
  return std::find(std::begin(kMarks), std::end(kMarks), character) != std::end(kMarks);
}

// A paragraph as pieces of at most 600 characters, cut after sentence marks.
void appendPieces(const std::string& paragraph, std::vector<std::string>& pieces) {
  const auto characters = UnicodeText::characters(paragraph);
  if (characters.size() <= kChunkCharacters) {
    pieces.push_back(paragraph);
    return;
  }
  std::string piece;
  std::size_t length = 0;
  const auto emit = [&] {
    const std::string trimmed(UnicodeText::trimmingWhitespaceAndNewlines(piece));
    if (!trimmed.empty()) pieces.push_back(trimmed);
    piece.clear();
    length = 0;
  };
  for (std::string_view c : characters) {
    piece.append(c);
    ++length;
    if (endsSentence(c) || length >= kChunkCharacters) emit();
  }
  emit();
}

}  // namespace

std::string DocumentParser::cleanStructuralNoise(std::string_view text) {
  const std::string cleaned = apply(wholeTextReplacements(), withoutFrontMatter(text));
  std::vector<std::string> kept;
  for (std::string_view line : UnicodeText::splitAtLineBreakScalars(cleaned)) {
    if (isRuleLine(line)) continue;
    std::string out(line);
    std::replace(out.begin(), out.end(), '|', ' ');
    kept.push_back(apply(lineReplacements(), std::move(out)));
  }
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += kept[i];
  }
  return std::string(UnicodeText::trimmingWhitespaceAndNewlines(joined));
}

std::vector<std::string> DocumentParser::semanticChunks(std::string_view text) {
  std::vector<std::string> pieces;
  for (const auto& paragraph : paragraphs(text)) appendPieces(paragraph, pieces);

  std::vector<std::string> chunks;
  std::string current;
  std::size_t length = 0;  // characters in `current`
  const auto emit = [&] {
    chunks.push_back(std::move(current));
    current.clear();
    length = 0;
    return chunks.size() >= kMaxChunks;
  };
  for (const auto& piece : pieces) {
    std::string_view rest = piece;
    std::size_t restLength = UnicodeText::characterCount(rest);
    while (true) {
      const std::size_t separator = length > 0 ? 2 : 0;
      const std::size_t room = kChunkCharacters - std::min(kChunkCharacters, length + separator);
      if (restLength <= room) {
        if (separator) current += "\n\n";
        current.append(rest);
        length += separator + restLength;
        break;
      }
      if (length < kSmallChunkCharacters) {
        const std::string_view head = UnicodeText::prefix(rest, room);
        if (separator) current += "\n\n";
        current.append(head);
        rest.remove_prefix(head.size());
        restLength -= room;
        if (emit()) return chunks;
        continue;
      }
      if (emit()) return chunks;
    }
  }
  if (current.empty()) return chunks;
  if (length < kSmallChunkCharacters && !chunks.empty() &&
      UnicodeText::characterCount(chunks.back()) + 2 + length <= kChunkCharacters) {
    chunks.back() += "\n\n" + current;
  } else {
    chunks.push_back(std::move(current));
  }
  return chunks;
}

}  // namespace parlix
