// A small line-oriented Markdown→HTML converter for rich paste: paragraphs, headings,
// rules, quotes, fenced code, tables, lists with one nested level, code spans, links,
// bold and italic. It answers nothing when the text would paste as well in plain form.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Parlix/Input/RichMarkdownPaste.h"
#include "Shared/Text/RegexHelpers.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

using Surface = RichMarkdownPaste::Surface;

struct Expressions {
  std::optional<RegularExpression> fence = RegularExpression::make("^```\\s*([\\w+#.-]*)\\s*$");
  std::optional<RegularExpression> rule = RegularExpression::make("^(?:-{3,}|\\*{3,}|_{3,})$");
  std::optional<RegularExpression> heading = RegularExpression::make("^(#{1,6})\\s+(.+)$");
  std::optional<RegularExpression> quote = RegularExpression::make("^>\\s?(.*)$");
  std::optional<RegularExpression> numbered = RegularExpression::make("^\\d{1,3}[.)]\\s+(.+)$");
  std::optional<RegularExpression> bullet = RegularExpression::make("^[-*+]\\s+(.+)$");
  std::optional<RegularExpression> separator =
      RegularExpression::make("^\\|?\\s*:?-{3,}:?\\s*(\\|\\s*:?-{3,}:?\\s*)*\\|?$");
  std::optional<RegularExpression> link = RegularExpression::make("\\[([^\\]\\n]+)\\]\\((https?:\\/\\/[^\\s)]+)\\)");
  std::optional<RegularExpression> bold = RegularExpression::make("\\*\\*([^\\s*](?:[^*\\n]*[^\\s*])?)\\*\\*");
  std::optional<RegularExpression> italic = RegularExpression::make("\\*([^\\s*](?:[^*\\n]*[^\\s*])?)\\*");
};

const Expressions& expressions() {
  static const Expressions e;
  return e;
}

std::optional<std::vector<std::optional<std::string>>> match(const std::optional<RegularExpression>& regex, std::string_view text) {
  if (!regex) return std::nullopt;
  return RegexHelpers::firstMatch(*regex, text);
}

std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The features a target renders: one desktop chat client takes only code and links.
struct Features {
  bool links = true;
  bool codeSpans = true;
  bool blocks = true;  // headings, rules, quotes, tables
  bool emphasis = true;
};

class Converter {
 public:
  explicit Converter(Features features) : features_(features) {}

  std::optional<std::string> run(std::string_view markdown) {
    std::string text(markdown);
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.replace(at, 2, "\n");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    for (const auto& line : lines) feed(line);
    if (fence_) {
      // An unclosed fence is no code block: its lines are plain text.
      paragraph_.push_back("```" + fence_->language);
      for (auto& raw : fence_->lines) paragraph_.push_back(raw);
      fence_.reset();
    }
    flushParagraph();
    flushQuote();
    flushTable();
    flushList();
    if (largestList_ <= 1 && !formatted_) return std::nullopt;
    if (blocks_.size() == 1 && blocks_[0].rfind("<p>", 0) == 0) {
      const std::string& only = blocks_[0];
      return only.substr(3, only.size() - 7);
    }
    std::string body;
    for (const auto& block : blocks_) body += block;
    return body;
  }

 private:
  struct Fence {
    std::string language;
    std::vector<std::string> lines;
  };
  struct List {
    std::string tag;
    std::vector<std::string> items;
  };

  void feed(const std::string& line) {
    const Expressions& e = expressions();
    const std::string trimmed(UnicodeText::trimmingSpacesAndTabs(line));
    if (fence_) {
      if (trimmed.rfind("```", 0) == 0) {
        std::string code;
        for (std::size_t i = 0; i < fence_->lines.size(); ++i) code += (i ? "\n" : "") + fence_->lines[i];
        std::string attribute = fence_->language.empty() ? "" : " class=\"language-" + escape(fence_->language) + "\"";
        blocks_.push_back("<pre><code" + attribute + ">" + escape(code) + "\n</code></pre>");
        formatted_ = true;
        fence_.reset();
      } else {
        fence_->lines.push_back(line);
      }
      return;
    }
    if (auto m = match(e.fence, trimmed)) {
      flushParagraph();
      flushQuote();
      flushTable();
      flushList();
      fence_ = Fence{(*m)[1].value_or(""), {}};
      return;
    }
    if (trimmed.empty()) {
      flushParagraph();
      flushQuote();
      flushTable();
      return;
    }
    if (features_.blocks && trimmed[0] == '|') {
      flushParagraph();
      flushQuote();
      flushList();
      table_.push_back(trimmed);
      return;
    }
    flushTable();
    if (features_.blocks) {
      if (match(e.rule, trimmed)) {
        flushParagraph();
        flushQuote();
        flushTable();
        flushList();
        blocks_.push_back("<hr>");
        formatted_ = true;
        return;
      }
      if (auto m = match(e.heading, trimmed)) {
        flushParagraph();
        flushQuote();
        flushTable();
        flushList();
        const std::string level = std::to_string((*m)[1]->size());
        blocks_.push_back("<h" + level + ">" + renderContent(*(*m)[2]) + "</h" + level + ">");
        formatted_ = true;
        return;
      }
      if (auto m = match(e.quote, trimmed)) {
        flushParagraph();
        flushList();
        quote_.push_back((*m)[1].value_or(""));
        return;
      }
    }
    std::string tag = "ol";
    auto item = match(e.numbered, trimmed);
    if (!item) {
      item = match(e.bullet, trimmed);
      tag = "ul";
    }
    if (!item) {
      flushQuote();
      flushList();
      paragraph_.push_back(trimmed);
      return;
    }
    flushParagraph();
    flushQuote();
    const std::string content = renderContent(*(*item)[1]);
    const bool indented = line.rfind("  ", 0) == 0 || line.rfind("\t", 0) == 0;
    if (!list_) {
      list_ = List{tag, {content}};
    } else if (indented) {
      if (!nested_ || nested_->tag != tag) {
        flushNested();
        nested_ = List{tag, {}};
      }
      nested_->items.push_back("<li>" + content + "</li>");
    } else if (list_->tag == tag) {
      flushNested();
      list_->items.push_back(content);
    } else {
      flushList();
      list_ = List{tag, {content}};
    }
  }

  // Inline forms of a piece of text without code spans.
  std::string renderInline(std::string_view text) const {
    const Expressions& e = expressions();
    std::string out = escape(text);
    if (features_.links) out = RegexHelpers::replacingMatches(e.link, out, "<a href=\"$2\">$1</a>");
    if (features_.emphasis) {
      out = RegexHelpers::replacingMatches(e.bold, out, "<strong>$1</strong>");
      out = RegexHelpers::replacingMatches(e.italic, out, "<em>$1</em>");
    }
    return out;
  }

  // Every text content: code spans between backticks, the rest inline.
  std::string renderContent(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t at = text.find('`'); at != std::string_view::npos; at = text.find('`', start)) {
      pieces.push_back(text.substr(start, at - start));
      start = at + 1;
    }
    pieces.push_back(text.substr(start));
    std::string out;
    if (!features_.codeSpans || pieces.size() < 3) {
      out = renderInline(text);
    } else {
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i % 2 == 0) {
          out += renderInline(pieces[i]);
        } else if (i + 1 == pieces.size()) {
          out += "`" + renderInline(pieces[i]);
        } else {
          out += pieces[i].empty() ? "``" : "<code>" + escape(pieces[i]) + "</code>";
        }
      }
    }
    if (out.find('<') != std::string::npos) formatted_ = true;
    return out;
  }

  std::string joinRendered(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "<br>" : "") + renderContent(lines[i]);
    return out;
  }

  void flushParagraph() {
    if (paragraph_.empty()) return;
    blocks_.push_back("<p>" + joinRendered(paragraph_) + "</p>");
    paragraph_.clear();
  }

  void flushQuote() {
    if (quote_.empty()) return;
    blocks_.push_back("<blockquote><p>" + joinRendered(quote_) + "</p></blockquote>");
    formatted_ = true;
    quote_.clear();
  }

  static std::vector<std::string> cells(const std::string& row) {
    std::size_t a = row.find_first_not_of(" \t|");
    std::size_t b = row.find_last_not_of(" \t|");
    std::vector<std::string> out;
    if (a == std::string::npos) return out;
    const std::string inner = row.substr(a, b - a + 1);
    std::size_t start = 0;
    while (true) {
      const std::size_t bar = inner.find('|', start);
      out.emplace_back(UnicodeText::trimmingWhitespaceAndNewlines(inner.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    return out;
  }

  void flushTable() {
    if (table_.empty()) return;
    if (table_.size() >= 2 && match(expressions().separator, table_[1])) {
      std::string html = "<table><thead><tr>";
      for (const auto& cell : cells(table_[0])) html += "<th>" + renderContent(cell) + "</th>";
      html += "</tr></thead><tbody>";
      for (std::size_t i = 2; i < table_.size(); ++i) {
        html += "<tr>";
        for (const auto& cell : cells(table_[i])) html += "<td>" + renderContent(cell) + "</td>";
        html += "</tr>";
      }
      blocks_.push_back(html + "</tbody></table>");
      formatted_ = true;
    } else {
      for (auto& line : table_) paragraph_.push_back(std::move(line));
      flushParagraph();
    }
    table_.clear();
  }

  void flushNested() {
    if (nested_ && list_ && !list_->items.empty()) {
      std::string html = "<" + nested_->tag + ">";
      for (const auto& item : nested_->items) html += item;
      list_->items.back() += html + "</" + nested_->tag + ">";
    }
    nested_.reset();
  }

  void flushList() {
    flushNested();
    if (!list_) return;
    std::string html = "<" + list_->tag + ">";
    for (const auto& item : list_->items) html += "<li>" + item + "</li>";
    blocks_.push_back(html + "</" + list_->tag + ">");
    largestList_ = std::max(largestList_, list_->items.size());
    list_.reset();
  }

  Features features_;
  std::vector<std::string> blocks_;
  std::vector<std::string> paragraph_;
  std::vector<std::string> quote_;
  std::vector<std::string> table_;
  std::optional<List> list_;
  std::optional<List> nested_;
  std::optional<Fence> fence_;
  bool formatted_ = false;
  std::size_t largestList_ = 0;
};

std::string fontSizeText(double size) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", size);
  return buffer;
}

}  // namespace

std::optional<std::string> RichMarkdownPaste::html(std::string_view markdown, const std::optional<std::string>& bundleId,
                                                   const std::optional<Surface>& surface) {
  const Surface target = surface ? *surface : fallbackSurface(bundleId);
  if (target.kind == Surface::Kind::markdownSource || target.kind == Surface::Kind::plain) return std::nullopt;
  Features features;
  if (bundleId && UnicodeText::lowercased(*bundleId) == "claude") features = {true, true, false, false};
  auto body = Converter(features).run(markdown);
  if (!body) return std::nullopt;
  std::string style;
  if (target.kind == Surface::Kind::nativeRich) {
    // The desktop's own interface font unless the field names one.
    std::string family = "system-ui";
    if (target.fontFamily && target.fontFamily->rfind(".", 0) != 0) {
      std::string name = *target.fontFamily;
      name.erase(std::remove(name.begin(), name.end(), '\''), name.end());
      family = "'" + name + "'";
    }
    style = "<style>body{font-family:" + family + ";font-size:" + fontSizeText(target.fontSize.value_or(13)) +
            "px}code,pre{font-family:monospace;font-size:0.92em}</style>";
  }
  return "<meta charset=\"utf-8\">" + style + *body;
}

}  // namespace parlix
