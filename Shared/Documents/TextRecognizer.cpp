// Text recognition with Tesseract's LSTM engine.
#include "Shared/Documents/TextRecognizer.h"

#include <vector>

#include <tesseract/baseapi.h>

#include "Shared/Documents/DocumentParser.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

// Simplified Chinese first, then traditional, then English.
constexpr const char* kLanguages = "chi_sim+chi_tra+eng";

}  // namespace

TextRecognizer::TextRecognizer() : api_(std::make_unique<tesseract::TessBaseAPI>()) {
  // Engine chatter would otherwise go to stderr.
  const std::vector<std::string> names = {"debug_file"};
  const std::vector<std::string> values = {"/dev/null"};
  if (api_->Init(nullptr, kLanguages, tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0) {
    throw TextRecognitionError(std::string("text recognition is unavailable: cannot load ") + kLanguages);
  }
}

TextRecognizer::~TextRecognizer() {
  if (api_) api_->End();
}

std::string TextRecognizer::recognize(const unsigned char* pixels, int width, int height, int bytesPerLine, int dpi) {
  api_->SetImage(pixels, width, height, 1, bytesPerLine);
  api_->SetSourceResolution(dpi);
  if (api_->Recognize(nullptr) != 0) throw TextRecognitionError("text recognition failed");
  std::string lines;
  std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
  if (it) {
    do {
      std::unique_ptr<char[]> line(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (!line) continue;
      const std::string_view text = UnicodeText::trimmingWhitespaceAndNewlines(line.get());
      if (text.empty()) continue;
      if (!lines.empty()) lines += '\n';
      lines.append(text);
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  api_->Clear();
  return lines;
}

}  // namespace parlix
