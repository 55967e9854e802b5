#include "Shared/Documents/DocumentParser.h"

#include <fstream>

#include <gtest/gtest.h>

#include "DocumentFixtures.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

namespace fs = std::filesystem;
using test::freshFolder;
using E = DocumentParserError::Case;

fs::path writeFile(const std::string& name, const std::string& content) {
  const auto path = freshFolder() / name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

template <class F>
DocumentParserError parseError(F&& parse) {
  try {
    parse();
  } catch (const DocumentParserError& e) {
    return e;
  }
  ADD_FAILURE() << "no DocumentParserError";
  return DocumentParserError::ocrFailed();
}

std::string wordXml(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
         body + "</w:body></w:document>";
}

TEST(DocumentParserTest, DispatchesByLowerCasedExtension) {
  DocumentParser parser;
  EXPECT_EQ(parser.parse(writeFile("Notes.TXT", "# Title\nplain text")), "Title\nplain text");
  EXPECT_EQ(parser.parse(writeFile("a.markdown", "- item")), "item");
  EXPECT_EQ(DocumentParser::supportedExtensions(), (std::set<std::string>{"pdf", "docx", "md", "markdown", "txt", "text"}));

  const struct {
    const char* name;
    const char* message;
  } kUnsupported[] = {{"old.doc", "不支持的文件格式: .doc"}, {"README", "不支持的文件格式: ."}, {"x.Rtf", "不支持的文件格式: .rtf"}};
  for (const auto& c : kUnsupported) {
    SCOPED_TRACE(c.name);
    const auto error = parseError([&] { parser.parse(writeFile(c.name, "x")); });
    EXPECT_EQ(error.errorCase(), E::unsupportedFormat);
    EXPECT_EQ(error.errorDescription(), c.message);
  }
}

TEST(DocumentParserTest, TextFilesMustBeReadableUtf8) {
  DocumentParser parser;
  EXPECT_THROW(parser.parse(writeFile("legacy.txt", "caf\xE9 cr\xE8me")), DocumentReadError);
  EXPECT_THROW(parser.parse(freshFolder() / "missing.md"), DocumentReadError);
}

TEST(DocumentParserTest, ReadsTheTextLayerOfPdfPages) {
  const std::string sixty = "This page carries exactly sixty characters of running text!";
  ASSERT_EQ(sixty.size() + 1, 60u);
  const auto path = freshFolder() / "Report.PDF";
  test::writePdf(path, {test::textPage({sixty + "x"}, 600, 100, 10), test::textPage({"short"}),
                        test::textPage({sixty + "y", "second line"}, 600, 100, 10)});
  const std::string text = DocumentParser().parse(path);
  EXPECT_NE(text.find(sixty + "x"), std::string::npos);
  EXPECT_NE(text.find("second line"), std::string::npos);
  EXPECT_EQ(text.find("short"), std::string::npos);  // a page under 50 characters is skipped
}

TEST(DocumentParserTest, PdfPageContributesAtMostFiftyThousandCharacters) {
  std::vector<std::string> lines(800, std::string(100, 'x'));
  const auto path = freshFolder() / "long.pdf";
  test::writePdf(path, {test::textPage(lines, 200, 2000, 2)});
  EXPECT_EQ(UnicodeText::characterCount(DocumentParser().parse(path)), 50'000u);
}

TEST(DocumentParserTest, NearlyEmptyTextLayerFallsBackToRecognition) {
  const std::string fortyNine = "PARLIX SCAN CHECK with forty nine characters yes!";
  ASSERT_EQ(fortyNine.size(), 49u);
  const auto path = freshFolder() / "thin.pdf";
  test::writePdf(path, {test::textPage({fortyNine}, 800)});
  const std::string text = DocumentParser().parse(path);
  EXPECT_NE(text.find("PARLIX"), std::string::npos) << text;
}

TEST(DocumentParserTest, ScannedPdfIsRecognisedOnItsFirstFivePagesOnly) {
  const auto alpha = test::scannedText("ALPHA PAGE 42");
  const auto bravo = test::scannedText("BRAVO PAGE 77");
  std::vector<test::PdfPage> pages;
  for (int i = 0; i < 12; ++i) pages.push_back(test::imagePage(i < 5 ? alpha : bravo, 300, 60));
  const auto path = freshFolder() / "scan.pdf";
  test::writePdf(path, pages);
  const std::string text = DocumentParser().parse(path);
  EXPECT_NE(text.find("ALPHA"), std::string::npos) << text;
  EXPECT_EQ(text.find("BRAVO"), std::string::npos) << text;
}

TEST(DocumentParserTest, UnreadablePdfFailsWithItsFileName) {
  const auto error = parseError([] { DocumentParser().parse(writeFile("broken.pdf", "not a pdf at all")); });
  EXPECT_EQ(error.errorCase(), E::fileReadFailed);
  EXPECT_EQ(error.errorDescription(), "无法读取文件: broken.pdf");
}

TEST(DocumentParserTest, ReadsWordTextRunsAndParagraphs) {
  const auto path = freshFolder() / "memo.docx";
  test::writeZip(path, {{"[Content_Types].xml", "<Types/>"},
                        {"word/document.xml",
                         wordXml(R"(<w:p><w:r><w:t>Hello </w:t></w:r><w:r><w:t>world</w:t><w:tab/><w:t>!</w:t></w:r></w:p>)"
                                 R"(<w:p><w:r><w:t xml:space="preserve">第二段 &amp; more</w:t><w:br/><w:t>end</w:t></w:r></w:p>)")}});
  EXPECT_EQ(DocumentParser().parse(path), "Hello world!\n第二段 & moreend");
}

TEST(DocumentParserTest, RefusesBrokenAndHostileWordDocuments) {
  const std::string bomb(65u << 20, ' ');  // 65 MiB of blanks compress to a few kilobytes
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    E error;
  } kCases[] = {
      {"no main part", {{"word/other.xml", wordXml("")}}, E::invalidDocXStructure},
      {"malformed xml", {{"word/document.xml", "<w:document><w:p>"}}, E::xmlParseFailed},
      {"entity expansion",
       {{"word/document.xml", R"(<?xml version="1.0"?><!DOCTYPE d [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>)"
                              R"(<w:document><w:p><w:t>&b;</w:t></w:p></w:document>)"}},
       E::xmlParseFailed},
      {"external entity",
       {{"word/document.xml", R"(<?xml version="1.0"?><!DOCTYPE d [<!ENTITY x SYSTEM "file:///etc/passwd">]>)"
                              R"(<w:document><w:p><w:t>&x;</w:t></w:p></w:document>)"}},
       E::xmlParseFailed},
      {"main part over the size cap", {{"word/document.xml", bomb}}, E::fileReadFailed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto path = freshFolder() / "hostile.docx";
    test::writeZip(path, c.entries);
    EXPECT_EQ(parseError([&] { DocumentParser().parse(path); }).errorCase(), c.error);
  }
  const auto corrupt = parseError([] { DocumentParser().parse(writeFile("corrupt.docx", "PK\x03\x04 garbage")); });
  EXPECT_EQ(corrupt.errorCase(), E::fileReadFailed);
  EXPECT_EQ(corrupt.errorDescription(), "无法读取文件: corrupt.docx");
}

TEST(DocumentParserTest, ErrorMessagesAreFixed) {
  EXPECT_EQ(DocumentParserError::invalidDocXStructure().errorDescription(), "无效的 DocX 文件结构");
  EXPECT_EQ(DocumentParserError::xmlParseFailed().errorDescription(), "XML 解析失败");
  EXPECT_EQ(DocumentParserError::ocrFailed().errorDescription(), "OCR 识别失败");
}

}  // namespace
}  // namespace parlix
