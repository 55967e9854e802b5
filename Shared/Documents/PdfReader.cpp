// PDF text: the text layer page by page, and text recognition on rendered page images
// when the text layer is nearly empty (scanned documents).
#include <memory>
#include <mutex>
#include <optional>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include "Shared/Documents/DocumentParser.h"
#include "Shared/Documents/DocumentReaders.h"
#include "Shared/Documents/TextRecognizer.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

constexpr std::size_t kMinPageCharacters = 50;
constexpr std::size_t kMaxPageCharacters = 50'000;
constexpr int kMaxRecognizedPages = 5;
constexpr double kRenderScale = 2.0;
// A bitmap larger than this is treated as one that cannot be made (a hostile media box
// could ask for gigabytes); an A4 page at twice its size is about 2 megapixels.
constexpr double kMaxRenderPixels = 40'000'000;

void silencePoppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

std::string textLayer(const poppler::page& page) {
  const auto bytes = page.text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

std::string recognizePages(const poppler::document& document) {
  std::optional<TextRecognizer> recognizer;
  std::string recognized;
  const int pages = std::min(document.pages(), kMaxRecognizedPages);
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(document.create_page(i));
    if (!page) continue;
    const poppler::rectf bounds = page->page_rect(poppler::media_box);
    const int width = static_cast<int>(bounds.width() * kRenderScale);
    const int height = static_cast<int>(bounds.height() * kRenderScale);
    if (width <= 0 || height <= 0 || static_cast<double>(width) * height > kMaxRenderPixels) continue;

    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_gray8);
    renderer.set_paper_color(0xFFFFFFFF);
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
    const double dpi = 72.0 * kRenderScale;
    const poppler::image image = renderer.render_page(page.get(), dpi, dpi, 0, 0, width, height);
    if (!image.is_valid()) continue;

    if (!recognizer) recognizer.emplace();
    recognized += recognizer->recognize(reinterpret_cast<const unsigned char*>(image.const_data()), image.width(),
                                        image.height(), image.bytes_per_row(), static_cast<int>(dpi));
    recognized += '\n';
  }
  return recognized;
}

}  // namespace

std::string document_detail::readPdf(const std::filesystem::path& path) {
  silencePoppler();
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path.string()));
  // A document that needs a password reads as unreadable: its pages give nothing.
  if (!document || document->is_locked()) throw DocumentParserError::fileReadFailed(path.filename().string());

  std::string result;
  for (int i = 0; i < document->pages(); ++i) {
    // Each page and its text are released before the next.
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) continue;
    const std::string text = textLayer(*page);
    if (UnicodeText::characterCount(text) < kMinPageCharacters) continue;
    result.append(UnicodeText::prefix(text, kMaxPageCharacters));
    result += '\n';
  }
  if (!result.empty()) return result;  // every kept page holds at least 50 characters

  std::string recognized = recognizePages(*document);
  return UnicodeText::characterCount(result) < UnicodeText::characterCount(recognized) ? recognized : result;
}

}  // namespace parlix
