#include "DocumentFixtures.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <zip.h>

#include "Shared/Foundation/AppRuntimeContext.h"

namespace parlix::test {

namespace {

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

void writePdf(const std::filesystem::path& path, const std::vector<PdfPage>& pages) {
  std::vector<std::string> objects;  // object n is objects[n - 1]
  objects.emplace_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.emplace_back();  // the page tree, filled in below
  objects.emplace_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string kids;
  for (const auto& page : pages) {
    std::ostringstream content;
    std::string resources = "/Font << /F1 3 0 R >>";
    if (page.image) {
      std::string data(page.image->pixels.begin(), page.image->pixels.end());
      objects.push_back("<< /Type /XObject /Subtype /Image /Width " + std::to_string(page.image->width) +
                        " /Height " + std::to_string(page.image->height) +
                        " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " + std::to_string(data.size()) +
                        " >>\nstream\n" + data + "\nendstream");
      resources += " /XObject << /Im0 " + std::to_string(objects.size()) + " 0 R >>";
      content << "q " << page.width << " 0 0 " << page.height << " 0 0 cm /Im0 Do Q\n";
    }
    if (!page.lines.empty()) {
      content << "BT /F1 " << page.fontSize << " Tf " << page.fontSize * 1.2 << " TL 10 "
              << page.height - page.fontSize * 1.2 << " Td\n";
      for (const auto& line : page.lines) content << "(" << escaped(line) << ") Tj T*\n";
      content << "ET\n";
    }
    const std::string stream = content.str();
    objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream");
    const std::size_t contentObject = objects.size();
    std::ostringstream pageObject;
    pageObject << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " << page.width << " " << page.height
               << "] /Resources << " << resources << " >> /Contents " << contentObject << " 0 R >>";
    objects.push_back(pageObject.str());
    kids += std::to_string(objects.size()) + " 0 R ";
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";

  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  std::ofstream(path, std::ios::binary) << pdf;
}

GrayImage scannedText(const std::string& text) {
  const auto source = freshFolder() / "source.pdf";
  writePdf(source, {textPage({text}, 300, 60)});
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(source.string()));
  std::unique_ptr<poppler::page> page(document->create_page(0));
  poppler::page_renderer renderer;
  renderer.set_image_format(poppler::image::format_gray8);
  renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
  const poppler::image image = renderer.render_page(page.get(), 144, 144);
  if (!image.is_valid()) throw std::runtime_error("cannot render the fixture page");
  GrayImage out{image.width(), image.height(), {}};
  for (int y = 0; y < image.height(); ++y) {
    const char* row = image.const_data() + static_cast<std::ptrdiff_t>(y) * image.bytes_per_row();
    out.pixels.insert(out.pixels.end(), row, row + image.width());
  }
  return out;
}

void writeZip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("cannot create the fixture archive");
  for (const auto& [name, content] : entries) {
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
  }
  // The buffers must live until the archive is written.
  if (zip_close(archive) != 0) throw std::runtime_error("cannot write the fixture archive");
}

std::filesystem::path freshFolder() {
  static int counter = 0;
  auto folder = AppRuntimeContext::testScratchDirectory() / ("documents-" + std::to_string(++counter));
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace parlix::test
