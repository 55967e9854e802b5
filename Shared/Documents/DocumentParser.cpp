// Dispatch by file extension, the text reader, and the parse errors.
#include "Shared/Documents/DocumentParser.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Shared/Documents/DocumentReaders.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

DocumentParserError DocumentParserError::unsupportedFormat(const std::string& extension) {
  return DocumentParserError(Case::unsupportedFormat, "不支持的文件格式: ." + extension);
}

DocumentParserError DocumentParserError::fileReadFailed(const std::string& fileName) {
  return DocumentParserError(Case::fileReadFailed, "无法读取文件: " + fileName);
}

DocumentParserError DocumentParserError::invalidDocXStructure() {
  return DocumentParserError(Case::invalidDocXStructure, "无效的 DocX 文件结构");
}

DocumentParserError DocumentParserError::xmlParseFailed() {
  return DocumentParserError(Case::xmlParseFailed, "XML 解析失败");
}

DocumentParserError DocumentParserError::ocrFailed() { return DocumentParserError(Case::ocrFailed, "OCR 识别失败"); }

const std::set<std::string>& DocumentParser::supportedExtensions() {
  static const std::set<std::string> extensions = {"pdf", "docx", "md", "markdown", "txt", "text"};
  return extensions;
}

std::string DocumentParser::parse(const std::filesystem::path& url) {
  std::lock_guard lock(mutex_);
  std::string extension = url.extension().string();
  if (!extension.empty()) extension.erase(0, 1);  // the leading dot
  extension = UnicodeText::lowercased(extension);
  if (supportedExtensions().count(extension) == 0) throw DocumentParserError::unsupportedFormat(extension);

  std::string raw;
  if (extension == "pdf") {
    raw = document_detail::readPdf(url);
  } else if (extension == "docx") {
    raw = document_detail::readWordDocument(url);
  } else {
    raw = document_detail::readUtf8Text(url);
  }
  return cleanStructuralNoise(raw);
}

std::string document_detail::readUtf8Text(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw DocumentReadError("cannot read " + name + ": is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw DocumentReadError("cannot read " + name + ": " + std::strerror(errno));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw DocumentReadError("cannot read " + name);
  std::string text = std::move(content).str();
  if (!UnicodeText::isValidUtf8(text)) throw DocumentReadError(name + " is not UTF-8 text");
  return text;
}

}  // namespace parlix
