// The readers behind DocumentParser, one per kind of file. Each returns the raw text
// before noise cleaning.
#pragma once

#include <filesystem>
#include <string>

namespace parlix::document_detail {

// Throws DocumentParserError::fileReadFailed or TextRecognitionError.
std::string readPdf(const std::filesystem::path& path);
// Throws DocumentParserError (fileReadFailed, invalidDocXStructure, xmlParseFailed).
std::string readWordDocument(const std::filesystem::path& path);
// Throws DocumentReadError.
std::string readUtf8Text(const std::filesystem::path& path);

}  // namespace parlix::document_detail
