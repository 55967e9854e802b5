// Small documents made at test time: PDFs with a text layer or only page images, and
// Word archives.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace parlix::test {

// An 8-bit grey image, rows top to bottom.
struct GrayImage {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;
};

struct PdfPage {
  double width = 300, height = 100;
  std::vector<std::string> lines;  // ASCII text in Helvetica
  double fontSize = 24;
  const GrayImage* image = nullptr;  // drawn over the whole page
};

inline PdfPage textPage(std::vector<std::string> lines, double width = 300, double height = 100, double fontSize = 24) {
  PdfPage page;
  page.width = width;
  page.height = height;
  page.lines = std::move(lines);
  page.fontSize = fontSize;
  return page;
}

inline PdfPage imagePage(const GrayImage& image, double width, double height) {
  PdfPage page;
  page.width = width;
  page.height = height;
  page.image = &image;
  return page;
}

void writePdf(const std::filesystem::path& path, const std::vector<PdfPage>& pages);
// An image of `text` as a scanner would give it: a text page rendered at 144 dpi.
GrayImage scannedText(const std::string& text);
// A zip archive holding the given (name, content) entries, compressed.
void writeZip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries);
// A fresh empty folder for one test.
std::filesystem::path freshFolder();

}  // namespace parlix::test
