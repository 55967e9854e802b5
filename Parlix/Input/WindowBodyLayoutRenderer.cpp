// Rows, order, gaps and indentation of collected window texts.
#include "Parlix/Input/WindowBodyLayoutRenderer.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

constexpr double kSameRowTolerance = 0.5;
constexpr double kTallFactor = 1.5;
constexpr double kParagraphGap = 0.8;
constexpr double kSpacesPerPoint = 0.125;
constexpr int kMaxIndent = 12;
constexpr double kTouchingGap = 1;
constexpr double kWideGap = 12;

bool startsWithWhitespace(std::string_view text) {
  return !text.empty() && UnicodeText::isWhitespaceOrNewline(UnicodeText::firstScalar(text));
}
bool endsWithWhitespace(std::string_view text) {
  return !text.empty() && UnicodeText::isWhitespaceOrNewline(UnicodeText::lastScalar(text));
}

}  // namespace

bool WindowBodyLayoutRenderer::precedes(const PositionedRun& a, const PositionedRun& b, double tallThreshold) {
  const bool aTall = a.frame.height > tallThreshold;
  const bool bTall = b.frame.height > tallThreshold;
  if (aTall != bTall) return !aTall;
  if (a.frame.minX() != b.frame.minX()) return a.frame.minX() < b.frame.minX();
  return a.order < b.order;
}

std::vector<int> WindowBodyLayoutRenderer::indentations(const std::vector<platform::Rect>& rows) {
  std::vector<int> out;
  if (rows.empty()) return out;
  double smallest = rows.front().minX();
  std::map<double, int> shared;
  for (const auto& row : rows) {
    smallest = std::min(smallest, row.minX());
    ++shared[row.minX()];
  }
  int previous = 0;
  for (const auto& row : rows) {
    int indent = previous;
    if (shared[row.minX()] >= 2) {
      const double distance = row.minX() - smallest;
      const double spaces = distance * kSpacesPerPoint;
      // Non-finite geometry gets no indentation.
      indent = distance > 0 && std::isfinite(spaces) ? std::min(kMaxIndent, static_cast<int>(spaces)) : 0;
    }
    out.push_back(indent);
    previous = indent;
  }
  return out;
}

std::vector<std::string> WindowBodyLayoutRenderer::layoutLines(std::vector<PositionedRun> runs) {
  std::vector<std::string> lines;
  if (runs.empty()) return lines;
  std::vector<double> heights;
  for (const auto& run : runs) heights.push_back(run.frame.height);
  std::sort(heights.begin(), heights.end());
  const double median = heights[heights.size() / 2];

  std::sort(runs.begin(), runs.end(), [](const PositionedRun& a, const PositionedRun& b) {
    if (a.frame.minY() != b.frame.minY()) return a.frame.minY() < b.frame.minY();
    if (a.frame.minX() != b.frame.minX()) return a.frame.minX() < b.frame.minX();
    return a.order < b.order;
  });
  std::vector<std::vector<PositionedRun>> rows;
  for (auto& run : runs) {
    if (!rows.empty()) {
      const PositionedRun& first = rows.back().front();
      const double tolerance = kSameRowTolerance * std::min(first.frame.height, run.frame.height);
      if (std::fabs(run.frame.minY() - first.frame.minY()) < tolerance) {
        rows.back().push_back(std::move(run));
        continue;
      }
    }
    rows.push_back({std::move(run)});
  }
  const double tall = kTallFactor * median;
  std::vector<platform::Rect> rowFrames;
  for (auto& row : rows) {
    std::stable_sort(row.begin(), row.end(), [tall](const PositionedRun& a, const PositionedRun& b) { return precedes(a, b, tall); });
    platform::Rect frame = platform::Rect::null();
    for (const auto& run : row) frame = frame.unionWith(run.frame);
    rowFrames.push_back(frame);
  }
  const std::vector<int> indents = indentations(rowFrames);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r > 0 && rowFrames[r].minY() - rowFrames[r - 1].maxY() > kParagraphGap * median) lines.emplace_back();
    std::string line(static_cast<std::size_t>(indents[r]), ' ');
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      const PositionedRun& run = rows[r][i];
      if (i > 0) {
        const PositionedRun& before = rows[r][i - 1];
        const double dx = run.frame.minX() - before.frame.maxX();
        if (dx <= kTouchingGap) {
          if (before.hasTrailingSpace || run.hasLeadingSpace) line += ' ';
        } else {
          line += dx <= kWideGap ? " " : "  ";
        }
      }
      line += run.text;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string WindowBodyLayoutRenderer::render(const std::vector<WindowBodyTextRun>& runs) {
  std::vector<PositionedRun> positioned;
  std::vector<std::string> unpositioned;
  for (const auto& run : runs) {
    const std::string trimmed(UnicodeText::trimmingWhitespaceAndNewlines(run.text));
    if (trimmed.empty()) continue;
    if (run.frame && run.frame->width > 0 && run.frame->height > 0) {
      positioned.push_back({trimmed, startsWithWhitespace(run.text), endsWithWhitespace(run.text), *run.frame,
                            static_cast<int>(positioned.size())});
    } else {
      unpositioned.push_back(trimmed);
    }
  }
  std::vector<std::string> lines = layoutLines(std::move(positioned));
  for (auto& text : unpositioned) lines.push_back(std::move(text));
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  // Trailing blank lines and spaces never end the text; indentation at its start stays.
  while (!out.empty() && UnicodeText::isWhitespaceOrNewline(UnicodeText::lastScalar(out))) {
    std::size_t cut = out.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.erase(cut);
  }
  return out;
}

}  // namespace parlix
