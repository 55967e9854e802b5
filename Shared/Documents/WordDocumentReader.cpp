// Word (.docx) text: reads only the main part "word/document.xml" from the archive, with
// a size cap, and walks it with an event-driven XML reader that refuses document type
// declarations (so no entity tricks) and never touches the network.
#include <cstdarg>
#include <memory>
#include <mutex>
#include <optional>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <zip.h>

#include "Shared/Documents/DocumentParser.h"
#include "Shared/Documents/DocumentReaders.h"

namespace parlix {

namespace {

constexpr const char* kMainPart = "word/document.xml";
// The main part of a real document is a few megabytes at most; anything beyond this is
// refused rather than inflated (zip bombs).
constexpr zip_uint64_t kMaxMainPartBytes = 64ull << 20;

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Returns nullopt when the archive has no main part; throws fileReadFailed when the
// archive or the part cannot be read or the part is too large.
std::optional<std::string> readMainPart(const std::filesystem::path& path) {
  const auto unreadable = [&] { return DocumentParserError::fileReadFailed(path.filename().string()); };
  int error = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
  if (!archive) throw unreadable();
  const zip_int64_t index = zip_name_locate(archive.get(), kMainPart, 0);
  if (index < 0) return std::nullopt;

  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0) throw unreadable();
  if ((stat.valid & ZIP_STAT_SIZE) && stat.size > kMaxMainPartBytes) throw unreadable();

  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
  if (!file) throw unreadable();
  std::string content;
  char buffer[64 * 1024];
  // The declared size can lie: count what actually comes out.
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
    if (n < 0) throw unreadable();
    if (n == 0) break;
    if (content.size() + static_cast<zip_uint64_t>(n) > kMaxMainPartBytes) throw unreadable();
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

// The handler state: text runs ("w:t") joined, one line feed per paragraph ("w:p").
struct WordXmlHandler {
  std::string extractedText;
  std::string currentText;
  bool isInTextElement = false;
  bool refused = false;
};

WordXmlHandler& state(void* context) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  return *static_cast<WordXmlHandler*>(parser->_private);
}

void onStartElement(void* context, const xmlChar* name, const xmlChar**) {
  if (xmlStrEqual(name, BAD_CAST "w:t")) {
    auto& s = state(context);
    s.isInTextElement = true;
    s.currentText.clear();
  }
}

void onEndElement(void* context, const xmlChar* name) {
  auto& s = state(context);
  if (xmlStrEqual(name, BAD_CAST "w:t")) {
    s.isInTextElement = false;
    s.extractedText += s.currentText;
  } else if (xmlStrEqual(name, BAD_CAST "w:p")) {
    s.extractedText += '\n';
  }
}

void onCharacters(void* context, const xmlChar* characters, int length) {
  auto& s = state(context);
  if (s.isInTextElement) s.currentText.append(reinterpret_cast<const char*>(characters), static_cast<std::size_t>(length));
}

// Word never writes a document type declaration; one in an untrusted file can only be
// an attempt at entity expansion or external fetches.
void onInternalSubset(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  state(context).refused = true;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

xmlEntityPtr onGetEntity(void*, const xmlChar* name) { return xmlGetPredefinedEntity(name); }

void quiet(void*, const char*, ...) {}

std::string extractText(const std::string& xml) {
  static std::once_flag initialized;
  std::call_once(initialized, [] { xmlInitParser(); });

  xmlSAXHandler handler{};
  handler.startElement = onStartElement;
  handler.endElement = onEndElement;
  handler.characters = onCharacters;
  handler.internalSubset = onInternalSubset;
  handler.getEntity = onGetEntity;
  handler.warning = quiet;
  handler.error = quiet;
  handler.fatalError = quiet;

  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> parser(
      xmlCreateMemoryParserCtxt(xml.data(), static_cast<int>(xml.size())), &xmlFreeParserCtxt);
  if (!parser) throw DocumentParserError::xmlParseFailed();
  // SAX1 reports qualified names ("w:t"): namespace processing stays off.
  xmlCtxtUseOptions(parser.get(), XML_PARSE_NONET | XML_PARSE_SAX1 | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  WordXmlHandler result;
  xmlSAXHandlerPtr defaultHandler = parser->sax;
  parser->sax = &handler;
  parser->_private = &result;
  const int status = xmlParseDocument(parser.get());
  const bool wellFormed = parser->wellFormed != 0;
  parser->sax = defaultHandler;  // the context frees its own handler, not ours
  if (status != 0 || !wellFormed || result.refused) throw DocumentParserError::xmlParseFailed();
  return std::move(result.extractedText);
}

}  // namespace

std::string document_detail::readWordDocument(const std::filesystem::path& path) {
  const auto xml = readMainPart(path);
  if (!xml) throw DocumentParserError::invalidDocXStructure();
  if (xml->size() > static_cast<std::size_t>(INT32_MAX)) throw DocumentParserError::fileReadFailed(path.filename().string());
  return extractText(*xml);
}

}  // namespace parlix
