// The cloud model catalogue: cache file, legacy list, stores, defaults and resolution.
#include "Parlix/Settings/ASRModelCatalog.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/Paths/Paths.h"
#include "tests/Support/LogRecorder.h"
#include "tests/Support/TestSupport.h"

namespace parlix {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::runSync;

class ASRModelCatalogTest : public ::testing::Test {
 protected:
  void write(const char* name, const std::string& text) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / name) << text;
  }
  ASRModelCatalog& catalog() { return catalog_; }
  std::map<ASREngine, ASRModelCatalogSnapshot> snapshots(std::optional<ASRDeclaredCapabilities> declared = {}) {
    return runSync(io_, catalog_.snapshots(std::move(declared)));
  }

  std::shared_ptr<test::LogRecorder> log_ = test::LogRecorder::install();
  asio::io_context io_;
  fs::path dir_ = platform::Paths::dataHome() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  ASRModelCatalog catalog_{io_.get_executor(), dir_};
};

const char* kSnapshot = R"({"models":[{"id":" nova-3 ","name":"Nova","mode":"Batch"},{"id":"nova-3"}],
                            "lastUpdated":"2026-02-10T08:15:30Z"})";

TEST_F(ASRModelCatalogTest, WithoutFilesUsesTheBuiltInDefaults) {
  EXPECT_TRUE(snapshots().empty());
  EXPECT_EQ(runSync(io_, catalog().defaultModelID(ASREngine::groq)), "whisper-large-v3-turbo");
  EXPECT_EQ(runSync(io_, catalog().defaultModelID(ASREngine::openRouter)), "microsoft/mai-transcribe-1.5");
  EXPECT_EQ(runSync(io_, catalog().defaultModelID(ASREngine::deepgram)), "flux-general-multi");
  EXPECT_EQ(runSync(io_, catalog().defaultModelID(ASREngine::parlixCloud)), std::nullopt);
  const auto [model, caps] = runSync(io_, catalog().resolveModel(ASREngine::groq, std::nullopt, std::nullopt));
  EXPECT_EQ(model, "whisper-large-v3-turbo");
  EXPECT_EQ(caps, ASRModelCatalog::baseCapabilities(ASREngine::groq));
}

TEST_F(ASRModelCatalogTest, TakesOverTheLegacyListAndWritesItWithTheNextStore) {
  write(ASRModelCatalog::kLegacyOpenRouterFileName, kSnapshot);
  const auto lists = snapshots();
  ASSERT_EQ(lists.size(), 1u);
  const auto& models = lists.at(ASREngine::openRouter).models;
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].id, "nova-3");
  EXPECT_EQ(models[0].providerDisplayName, "Nova");
  EXPECT_EQ(models[0].capabilityDeclaration, ASRModelCapabilityDeclaration::make(false, true));
  EXPECT_FALSE(fs::exists(dir_ / ASRModelCatalog::kCacheFileName));

  runSync(io_, catalog().storeModels({ASRModelCatalogEntry::make("whisper-large-v3")}, ASREngine::groq, Date{}));
  const json written = json::parse(std::ifstream(dir_ / ASRModelCatalog::kCacheFileName));
  EXPECT_TRUE(written["catalogs"].contains("openRouter"));
  EXPECT_TRUE(written["catalogs"].contains("groq"));
  const json entry = written["catalogs"]["openRouter"]["models"][0];
  EXPECT_TRUE(entry.contains("providerDisplayName") && entry.contains("capabilityDeclaration"));
  EXPECT_FALSE(entry.contains("name") || entry.contains("mode"));
  EXPECT_EQ(fs::status(dir_ / ASRModelCatalog::kCacheFileName).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ASRModelCatalogTest, ABlankIdentifierRejectsTheWholeFileAndIgnoresTheLegacyOne) {
  write(ASRModelCatalog::kCacheFileName, R"({"catalogs":{"deepgram":{"models":[{"id":"  "}],"lastUpdated":"2026-02-10T08:15:30Z"}}})");
  write(ASRModelCatalog::kLegacyOpenRouterFileName, kSnapshot);
  EXPECT_TRUE(snapshots().empty());
  EXPECT_EQ(log_->count("[ASR-CATALOG] cache_load_failed error="), 1u);
}

TEST_F(ASRModelCatalogTest, StoreSanitisesAndRefusesAnEmptyList) {
  runSync(io_, catalog().storeModels({ASRModelCatalogEntry::make(" nova-3 "), ASRModelCatalogEntry::make("nova-3"),
                                      ASRModelCatalogEntry::make("  ")},
                                     ASREngine::deepgram, Date{}));
  EXPECT_EQ(snapshots().at(ASREngine::deepgram).models.size(), 1u);
  const auto before = fs::last_write_time(dir_ / ASRModelCatalog::kCacheFileName);
  EXPECT_THROW(runSync(io_, catalog().storeModels({ASRModelCatalogEntry::make(" ")}, ASREngine::deepgram, Date{})),
               ASRModelCatalogError);
  EXPECT_EQ(fs::last_write_time(dir_ / ASRModelCatalog::kCacheFileName), before);
  EXPECT_EQ(snapshots().at(ASREngine::deepgram).models[0].id, "nova-3");
}

TEST_F(ASRModelCatalogTest, AFailedStoreKeepsTheOldLists) {
  asio::io_context io;
  const fs::path blocked = dir_ / "blocked";
  fs::create_directories(dir_);
  std::ofstream(blocked) << "a file where the folder should be";
  ASRModelCatalog catalog(io.get_executor(), blocked);
  EXPECT_ANY_THROW(runSync(io, catalog.storeModels({ASRModelCatalogEntry::make("a")}, ASREngine::groq, Date{})));
  EXPECT_TRUE(runSync(io, catalog.snapshots(std::nullopt)).empty());
}

TEST_F(ASRModelCatalogTest, DefaultModelSkipsDeprecatedDefaults) {
  auto a = ASRModelCatalogEntry::make("A", std::nullopt, true, true);
  auto b = ASRModelCatalogEntry::make("B");
  EXPECT_EQ(ASRModelCatalog::defaultModelID(ASREngine::deepgram, std::vector{a, b}), "B");
  auto flux = ASRModelCatalogEntry::make("flux-general-multi");
  EXPECT_EQ(ASRModelCatalog::defaultModelID(ASREngine::deepgram, std::vector{b, flux}), "flux-general-multi");
}

TEST_F(ASRModelCatalogTest, BuiltInDeclarationsCountOnlyWithoutAFetchedList) {
  auto resolve = [&] {
    return runSync(io_, catalog().resolveModel(ASREngine::deepgram, "flux-general-multi", std::nullopt)).second;
  };
  EXPECT_FALSE(resolve()->supportsBatch);
  runSync(io_, catalog().storeModels({ASRModelCatalogEntry::make("flux-general-multi")}, ASREngine::deepgram, Date{}));
  EXPECT_TRUE(resolve()->supportsBatch);
  EXPECT_EQ(runSync(io_, catalog().resolveModel(ASREngine::appleSpeech, "x", std::nullopt)),
            ASRModelCatalog::Resolution{});
}

TEST_F(ASRModelCatalogTest, DeclaredParametersNarrowTheBase) {
  const auto declaration = ASRModelCapabilityDeclaration::make(std::nullopt, std::nullopt,
                                                               std::set<std::string>{"language", "temperature", "response_format"});
  const auto caps = ASRModelCatalog::baseCapabilities(ASREngine::openRouter)->applying(declaration);
  EXPECT_TRUE(caps.supportsLanguage && caps.supportsTemperature && caps.supportsBatch);
  EXPECT_FALSE(caps.supportsStreaming);
  EXPECT_EQ(caps.supportedResponseFormats, std::set<std::string>{"json"});
  EXPECT_TRUE(caps.supportedTimestampGranularities.empty());
  EXPECT_EQ(caps.contextRoute, ASRSTTContextRoute::noRoute());
  const auto codes = json{{"supportedLanguageCodes", {" EN ", "", "zh"}}}.get<ASRModelCapabilityDeclaration>();
  EXPECT_EQ(codes.supportedLanguageCodes, (std::set<std::string>{"en", "zh"}));
}

TEST_F(ASRModelCatalogTest, LanguageAndResponseFormatChoices) {
  ASRResolvedModelCapabilities caps = *ASRModelCatalog::baseCapabilities(ASREngine::groq);
  caps.supportedLanguageCodes = std::set<std::string>{"en", "zh"};
  EXPECT_EQ(caps.languageCode("zh_Hans"), "zh");
  EXPECT_EQ(caps.languageCode("fr-FR"), std::nullopt);
  EXPECT_EQ(caps.languageCode("   "), std::nullopt);
  caps.supportsLanguage = false;
  EXPECT_EQ(caps.languageCode("en"), std::nullopt);

  caps.supportedResponseFormats = {"text", "verbose_json"};
  EXPECT_EQ(caps.responseFormat(" Verbose_JSON "), "verbose_json");
  EXPECT_EQ(caps.responseFormat("srt"), "text");
  EXPECT_EQ(caps.responseFormat(std::nullopt), "text");
  caps.supportedResponseFormats.clear();
  EXPECT_EQ(caps.responseFormat("json"), std::nullopt);
}

}  // namespace
}  // namespace parlix
