// Turns the texts collected from a window, each with its screen rectangle when known,
// back into plain text that reads like the screen: one line per visual row, left to
// right, blank lines for vertical gaps, rough indentation, wide gaps widened.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Desktop/Geometry.h"

namespace parlix {

// One collected text; its frame in screen coordinates with the origin at the top left.
struct WindowBodyTextRun {
  std::string text;
  std::optional<platform::Rect> frame;
};

// Pure; any thread.
class WindowBodyLayoutRenderer {
 public:
  struct PositionedRun {
    std::string text;  // trimmed
    bool hasLeadingSpace = false;
    bool hasTrailingSpace = false;
    platform::Rect frame;
    int order = 0;
  };

  static std::string render(const std::vector<WindowBodyTextRun>& runs);
  static std::vector<std::string> layoutLines(std::vector<PositionedRun> runs);
  // Spaces of indentation per row, from the rows' left edges.
  static std::vector<int> indentations(const std::vector<platform::Rect>& rows);
  static bool precedes(const PositionedRun& a, const PositionedRun& b, double tallThreshold);
};

}  // namespace parlix
