// Turns a document the user picked (PDF, Word .docx, markdown, plain text) into cleaned
// plain text, and cuts long text into chunks of bounded size.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Foundation/Error.h"

namespace parlix {

// A parse failure with its fixed user-facing message.
class DocumentParserError : public Error {
 public:
  enum class Case { unsupportedFormat, fileReadFailed, invalidDocXStructure, xmlParseFailed, ocrFailed };

  // "不支持的文件格式: ." followed by the lower-cased extension (possibly empty).
  static DocumentParserError unsupportedFormat(const std::string& extension);
  // "无法读取文件: " followed by the file name.
  static DocumentParserError fileReadFailed(const std::string& fileName);
  static DocumentParserError invalidDocXStructure();  // "无效的 DocX 文件结构"
  static DocumentParserError xmlParseFailed();        // "XML 解析失败"
  static DocumentParserError ocrFailed();             // "OCR 识别失败"

  Case errorCase() const { return case_; }
  std::string errorDescription() const { return what(); }

 private:
  DocumentParserError(Case c, const std::string& message) : Error(message), case_(c) {}
  Case case_;
};

// A markdown or text file that cannot be read or is not valid UTF-8.
class DocumentReadError : public Error {
 public:
  using Error::Error;
};

// The text recognition engine could not run (missing language data, engine failure).
class TextRecognitionError : public Error {
 public:
  using Error::Error;
};

// Holds no state between calls; parse() runs one call at a time per instance. Any
// thread. parse() blocks for the whole read (text recognition of scanned pages takes
// seconds): call it through offload(), never on a queue that must stay responsive.
class DocumentParser {
 public:
  // "pdf", "docx", "md", "markdown", "txt", "text".
  static const std::set<std::string>& supportedExtensions();

  // The cleaned text of the file. Throws DocumentParserError, DocumentReadError (text
  // files) or TextRecognitionError (scanned PDFs).
  std::string parse(const std::filesystem::path& url);

  // Strips front matter, code, images, links, tags, web addresses, table and horizontal
  // rules, heading, quote and list marks and emphasis. Any thread.
  static std::string cleanStructuralNoise(std::string_view text);
  // Paragraph-aware chunks of at most 600 characters, at most 200 of them. Any thread.
  static std::vector<std::string> semanticChunks(std::string_view text);

 private:
  std::mutex mutex_;
};

}  // namespace parlix
