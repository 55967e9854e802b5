// The registry against real folders: the models folder setting, installation status,
// discovered and linked models, and what the runtime can run.
#include <gtest/gtest.h>

#include "Shared/LocalMLX/LocalMLXTextModelRegistry.h"
#include "Shared/LocalMLXModelDiscovery/LocalMLXModelDiscovery.h"
#include "tests/Shared/LocalMLX/ModelFixtures.h"

namespace parlix {
namespace {

using R = LocalMLXTextModelRegistry;
using namespace test;

class RegistryDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = home() / "models";
    env.emplace("PARLIX_LOCAL_MLX_MODEL_ROOT", root.c_str());
    R::replaceDiscoveredModels({});
  }
  void writeManifestFiles(const LocalMLXTextModelManifest& m) {
    for (const auto& [relative, bytes] : m.files) writeSized(root / m.dirName / relative, bytes);
  }
  fs::path root;
  std::optional<ScopedEnv> env;
};

TEST_F(RegistryDiskTest, BaseDirectoryTakesTheSettingUntrimmedOrTheDataFolder) {
  {
    ScopedEnv unset("PARLIX_LOCAL_MLX_MODEL_ROOT", nullptr);
    EXPECT_EQ(R::baseDirectory(), fs::path(std::getenv("XDG_DATA_HOME")) / "parlix/LocalModels");
  }
  for (const char* blank : {"", "  \n "}) {
    ScopedEnv e("PARLIX_LOCAL_MLX_MODEL_ROOT", blank);
    EXPECT_EQ(R::baseDirectory(), fs::path(std::getenv("XDG_DATA_HOME")) / "parlix/LocalModels");
  }
  ScopedEnv padded("PARLIX_LOCAL_MLX_MODEL_ROOT", " /x/y ");
  EXPECT_EQ(R::baseDirectory(), fs::path(" /x/y "));
  EXPECT_FALSE(fs::exists(fs::path(std::getenv("XDG_DATA_HOME")) / "parlix/LocalModels"));
}

TEST_F(RegistryDiskTest, StatusNeedsEveryFileAtItsExactSize) {
  const auto& m = R::qwen3_0_6B_4bit();
  writeManifestFiles(m);
  auto status = R::status(m.modelID);
  EXPECT_TRUE(status.isInstalled);
  EXPECT_EQ(status.message, "Qwen3 0.6B 已安装");
  EXPECT_EQ(status.expectedBytes, 351383618);
  EXPECT_EQ(status.installedBytes, 351383618);
  EXPECT_EQ(status.directory, root / "qwen3-0.6b-4bit");

  // A weight file one byte short is not installed, however close it is.
  fs::resize_file(root / m.dirName / "model.safetensors", 335450583);
  status = R::status(m.modelID);
  EXPECT_FALSE(status.isInstalled);
  EXPECT_EQ(status.message, "模型文件缺失或不完整：model.safetensors");
  // So is a small file of another size.
  writeSized(root / m.dirName / "model.safetensors", 335450584);
  writeText(root / m.dirName / "config.json", "{}");
  EXPECT_FALSE(R::status(m.modelID).isInstalled);

  // Missing files come first, then incomplete ones, three names at most.
  for (const char* f : {"added_tokens.json", "merges.txt", "vocab.json", "tokenizer.json"}) fs::remove(root / m.dirName / f);
  EXPECT_EQ(R::status(m.modelID).message, "模型文件缺失或不完整：added_tokens.json, merges.txt, tokenizer.json");

  status = R::status("no/such-model");
  EXPECT_EQ(status, (LocalMLXTextModelStatus{false, root / "unknown", "不支持的本地模型", 0, 0}));
}

TEST_F(RegistryDiskTest, WeightFilesWithoutExactSizesAreJudgedByTheirHeaders) {
  const auto& m = R::qwen3_4B_instruct_2507_bf16();  // sizes known only as totals
  ASSERT_FALSE(m.exactFileSizes);
  writeManifestFiles(m);
  // Sparse files of the listed size carry no header: they are not whole weight files.
  EXPECT_EQ(R::status(m.modelID).message,
            "模型文件缺失或不完整：model-00001-of-00002.safetensors, model-00002-of-00002.safetensors");
  const auto dir = root / m.dirName;
  writeSafetensors(dir / "model-00001-of-00002.safetensors", 3000);
  const int64_t whole = writeSafetensors(dir / "model-00002-of-00002.safetensors", 5000);
  EXPECT_TRUE(R::status(m.modelID).isInstalled);
  writeSafetensors(dir / "model-00002-of-00002.safetensors", 5000, whole - 1);
  EXPECT_EQ(R::status(m.modelID).message, "模型文件缺失或不完整：model-00002-of-00002.safetensors");
}

TEST_F(RegistryDiskTest, CompanionFilesAreCheckedBesideTheModel) {
  const auto& m = R::gemma4_12B_IT_qat_OptiQ_4bit();
  writeManifestFiles(m);
  EXPECT_FALSE(R::isInstalled(*m.companion));
  auto status = R::status(m.modelID);
  EXPECT_EQ(status.message, "模型文件缺失或不完整：companion/config.json, companion/model.safetensors, "
                            "companion/model.safetensors.index.json");
  EXPECT_EQ(status.expectedBytes, 9036392983 + 237903697);
  for (const auto& [relative, bytes] : m.companion->files) writeSized(root / m.companion->dirName / relative, bytes);
  EXPECT_TRUE(R::isInstalled(*m.companion));
  EXPECT_TRUE(R::status(m.modelID).isInstalled);
}

TEST_F(RegistryDiskTest, ListedDigestsAreCheckedForModelAndCompanion) {
  // SHA-256 of "abc" and of the empty file.
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  LocalMLXTextModelManifest m = R::gemma4_12B_IT_qat_OptiQ_4bit();
  m.sha256 = {{"config.json", abc}, {"tokenizer.json", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"}};
  m.companion->sha256 = {{"config.json", empty}};
  writeText(root / m.dirName / "config.json", "abc");
  writeText(root / m.dirName / "tokenizer.json", "");
  writeText(root / m.companion->dirName / "config.json", "");
  EXPECT_TRUE(R::digestMismatches(m).empty());  // upper-case listings match too

  writeText(root / m.dirName / "config.json", "abd");
  fs::remove(root / m.companion->dirName / "config.json");
  EXPECT_EQ(R::digestMismatches(m), (std::vector<std::string>{"config.json", "companion/config.json"}));
  // A folder where a file should be is a mismatch, not a crash.
  fs::create_directories(root / m.companion->dirName / "config.json");
  EXPECT_EQ(R::digestMismatches(m).size(), 2u);
  EXPECT_TRUE(R::digestMismatches(R::qwen3_0_6B_4bit()).empty());  // nothing listed, nothing read
}

TEST_F(RegistryDiskTest, DiscoveredModelsListAfterTheCatalogueInFinderOrder) {
  auto external = [](const std::string& id) {
    LocalMLXTextModelManifest m;
    m.modelID = id;
    m.dirName = LocalMLXModelDiscovery::externalDirName(id);
    return m;
  };
  auto shadow = external(R::qwen3_0_6B_4bit().modelID);
  shadow.displayName = "impostor";
  R::replaceDiscoveredModels({external("org/model-10"), shadow, external("Org/model-9")});
  const auto models = R::availableModels();
  ASSERT_EQ(models.size(), 24u);
  EXPECT_EQ(models[22].modelID, "Org/model-9");
  EXPECT_EQ(models[23].modelID, "org/model-10");
  EXPECT_EQ(R::manifest(shadow.modelID)->displayName, "Qwen3 0.6B");
  EXPECT_EQ(R::manifest("org/model-10")->modelID, "org/model-10");
}

TEST_F(RegistryDiskTest, ALinkedModelIsFoundAfterTheTableWasEmptiedAndThenListed) {
  const fs::path source = home() / "elsewhere/tiny";
  writeModelFolder(source);
  const auto found =
      LocalMLXModelDiscovery::compatibleModel(source, "tiny", LocalMLXDiscoveredModelSource::spotlight, {"qwen3"});
  ASSERT_TRUE(found);
  ASSERT_TRUE(LocalMLXModelDiscovery::attach(*found, root));
  R::replaceDiscoveredModels({});
  const std::string id = found->manifest.modelID;
  EXPECT_EQ(R::manifest(id), found->manifest);
  EXPECT_EQ(R::availableModels().back().modelID, id);
  EXPECT_TRUE(R::status(id).isInstalled);
  EXPECT_TRUE(R::isRunnable(id));  // its config.json names qwen3
  EXPECT_EQ(R::manifest("tiny"), std::nullopt);
}

}  // namespace
}  // namespace parlix
