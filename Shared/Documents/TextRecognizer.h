// Recognises printed text in a page image (simplified and traditional Chinese, English).
#pragma once

#include <memory>
#include <string>

namespace tesseract {
class TessBaseAPI;
}

namespace parlix {

// One engine instance; not thread-safe: use it from one thread at a time.
class TextRecognizer {
 public:
  // Throws TextRecognitionError when the engine or its language data is missing.
  TextRecognizer();
  ~TextRecognizer();
  TextRecognizer(const TextRecognizer&) = delete;
  TextRecognizer& operator=(const TextRecognizer&) = delete;

  // An 8-bit grey image; `dpi` is its resolution. Returns the recognised lines, one line
  // feed between them. Throws TextRecognitionError when recognition fails.
  std::string recognize(const unsigned char* pixels, int width, int height, int bytesPerLine, int dpi);

 private:
  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

}  // namespace parlix
