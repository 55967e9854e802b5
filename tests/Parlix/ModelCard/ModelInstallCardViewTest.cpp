// The model install card on the offscreen platform over a scripted source: what each
// state shows, which buttons call which members, the uninstall confirmation, the
// percentage rounding and the cut location; screenshots of each state land in the build's
// screenshots/model-card folder.
#include "Parlix/ModelCard/ModelInstallCardView.h"

#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "Parlix/App/QtMainContext.h"

namespace parlix {
namespace {

class ScriptedSource final : public ModelCardDataSource {
 public:
  ModelSetupState current = ModelSetupState::checking();
  bool uninstallable = true;
  std::string location = "/home/someone/.local/share/Parlix/qwen3-asr/models/qwen3-asr-0.6b-4bit";
  std::vector<ModelInstallComponent> parts = {{"model", "Qwen3-ASR 模型", false}};
  int checks = 0, starts = 0, cancels = 0, uninstalls = 0;

  void set(ModelSetupState state) {
    current = std::move(state);
    observers.notify();
  }

  ModelSetupState state() const override { return current; }
  std::string cardDisplayName() const override { return "Qwen3-ASR 模型"; }
  std::string cardShortDescription() const override { return "基于 MLX 优化，支持中英文混合识别，无需网络连接"; }
  std::string cardSizeText() const override { return "0.7 GB"; }
  std::vector<ModelInstallComponent> components() const override { return parts; }
  std::string cardLocationText() const override { return location; }
  awaitable<void> checkInstallation() override {
    ++checks;
    co_return;
  }
  void startInstallation() override { ++starts; }
  void cancelInstallation() override { ++cancels; }
  awaitable<void> uninstall() override {
    ++uninstalls;
    co_return;
  }
  bool canUninstall() const override { return uninstallable; }
  ChangeObservers::Token observe(ChangeObservers::Handler handler) override {
    return observers.add(std::move(handler));
  }

  ChangeObservers observers;
};

class ModelInstallCardViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char arg0[] = "parlix_model_card_tests";
    static char* argv[] = {arg0, nullptr};
    app_ = new QApplication(argc, argv);
    context_ = new QtMainContext();
  }

  ModelInstallCardViewTest() {
    card = std::make_unique<ModelInstallCardView>(source, context_->get_executor(),
                                                  [] { return InterfaceLanguage::simplifiedChinese; });
    card->resize(420, 200);
    card->show();
  }

  template <class T = QLabel>
  T* part(const char* name) {
    return card->findChild<T*>(name);
  }
  QString text(const char* name) {
    auto* label = part(name);
    return label ? label->text() : "<missing>";
  }
  bool visible(const char* name) {
    auto* widget = part<QWidget>(name);
    return widget && widget->isVisible();
  }
  QString primaryText() { return visible("primaryButton") ? part<QPushButton>("primaryButton")->text() : "<none>"; }
  void click(const char* name) {
    QTest::mouseClick(part<QPushButton>(name), Qt::LeftButton);
    QTest::qWait(20);  // lets the main executor run what the click started
  }
  void screenshot(const std::string& name) {
    QTest::qWait(350);  // past the progress animation
    const auto folder = std::filesystem::path(PARLIX_SCREENSHOT_DIR) / "model-card";
    std::filesystem::create_directories(folder);
    const auto file = folder / (name + ".png");
    EXPECT_TRUE(card->grab().save(QString::fromStdString(file.string())));
    std::cout << "screenshot: " << file.string() << "\n";
  }

  static inline QApplication* app_ = nullptr;
  static inline QtMainContext* context_ = nullptr;
  std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
  std::unique_ptr<ModelInstallCardView> card;
};

TEST_F(ModelInstallCardViewTest, CheckingShowsTheSpinnerAndOnlyTheRecheckButton) {
  EXPECT_EQ(text("title"), "Qwen3-ASR 模型");
  EXPECT_EQ(text("status"), "检查中…");
  EXPECT_EQ(text("checkingText"), "正在检查安装状态…");
  EXPECT_TRUE(visible("spinner"));
  EXPECT_EQ(primaryText(), "<none>");
  ASSERT_TRUE(visible("recheckButton"));
  EXPECT_EQ(part<QPushButton>("recheckButton")->text(), "重新检测");
  EXPECT_EQ(source->checks, 0) << "the card starts no check of its own";
  click("recheckButton");
  EXPECT_EQ(source->checks, 1);
  screenshot("checking");
}

TEST_F(ModelInstallCardViewTest, DownloadingShowsThePhaseABarAndARoundedPercentageAndCancels) {
  source->set(ModelSetupState::downloading("下载模型文件...", 0.42));
  EXPECT_EQ(text("status"), "安装中…");
  EXPECT_EQ(text("phase"), "下载模型文件...");
  EXPECT_EQ(text("percent"), "42%");
  EXPECT_EQ(part<QProgressBar>("progress")->value(), 420);
  EXPECT_EQ(primaryText(), "取消");
  EXPECT_FALSE(visible("recheckButton"));
  screenshot("downloading");

  // The bar moves there over a short ease; the same bar stays while the state does.
  auto* bar = part<QProgressBar>("progress");
  source->set(ModelSetupState::downloading("下载模型文件...", 0.9));
  EXPECT_EQ(part<QProgressBar>("progress"), bar);
  EXPECT_LT(bar->value(), 900);
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == 900; }, 2000));

  const std::vector<std::pair<double, const char*>> percents = {
      {0.996, "100%"}, {0.994, "99%"}, {0.005, "1%"}, {0.0049, "0%"}, {-0.3, "0%"}, {1.7, "100%"}, {0, "0%"}};
  for (const auto& [progress, shown] : percents) {
    source->set(ModelSetupState::downloading("下载模型文件...", progress));
    EXPECT_EQ(text("percent"), shown) << progress;
  }
  click("primaryButton");
  EXPECT_EQ(source->cancels, 1);

  source->set(ModelSetupState::installing("安装中"));
  EXPECT_EQ(text("phase"), "安装中");
  EXPECT_TRUE(visible("spinner"));
  EXPECT_EQ(primaryText(), "取消");
}

TEST_F(ModelInstallCardViewTest, AFailureShowsItsMessageWithRetryAndRecheck) {
  source->set(ModelSetupState::failed("磁盘空间不足：需要 800 MB，当前可用 100 MB"));
  EXPECT_EQ(text("status"), "安装失败");
  EXPECT_EQ(text("failureMessage"), "磁盘空间不足：需要 800 MB，当前可用 100 MB");
  EXPECT_EQ(part("failureMessage")->palette().color(QPalette::WindowText), QColor(255, 59, 48));
  EXPECT_EQ(primaryText(), "重试");
  EXPECT_TRUE(visible("recheckButton"));
  screenshot("failed");
  click("primaryButton");
  EXPECT_EQ(source->starts, 1);
  click("recheckButton");
  EXPECT_EQ(source->checks, 1);
}

TEST_F(ModelInstallCardViewTest, NotInstalledShowsTheStorageAndTheComponentsAndInstalls) {
  source->parts = {{"model", "Qwen3-ASR 模型", false}, {"tokenizer", "分词器", true}};
  source->set(ModelSetupState::notInstalled());
  EXPECT_EQ(text("status"), "未安装");
  EXPECT_EQ(text("storageText"), "存储占用: 0.7 GB");
  auto* model = part<QWidget>("component:model");
  auto* tokenizer = part<QWidget>("component:tokenizer");
  ASSERT_TRUE(model && tokenizer);
  EXPECT_FALSE(model->property("installed").toBool());
  EXPECT_TRUE(tokenizer->property("installed").toBool());
  EXPECT_EQ(primaryText(), "安装");
  EXPECT_TRUE(visible("recheckButton"));
  screenshot("not-installed");
  click("primaryButton");
  EXPECT_EQ(source->starts, 1);
}

TEST_F(ModelInstallCardViewTest, ReadyUninstallsOnlyThroughTheConfirmation) {
  source->set(ModelSetupState::ready());
  EXPECT_EQ(text("status"), "已安装");
  EXPECT_TRUE(part<QWidget>("component:model")->property("installed").toBool()) << "ready draws every part installed";
  EXPECT_EQ(primaryText(), "卸载");
  EXPECT_FALSE(visible("recheckButton"));
  screenshot("ready");

  auto dialog = [&] { return card->findChild<QMessageBox*>("uninstallConfirmation"); };
  auto press = [&](const char* label) {
    for (auto* button : dialog()->buttons()) {
      if (button->text() == label) QTest::mouseClick(button, Qt::LeftButton);
    }
    QTest::qWait(20);
  };
  click("primaryButton");
  ASSERT_TRUE(dialog());
  EXPECT_TRUE(card->showUninstallConfirm());
  EXPECT_EQ(dialog()->text(), "确定要卸载 Qwen3-ASR 模型 吗？");
  EXPECT_EQ(dialog()->informativeText(), "将删除已下载的模型文件（约 0.7 GB）。可随时重新下载。");
  press("取消");
  EXPECT_FALSE(card->showUninstallConfirm());
  EXPECT_EQ(source->uninstalls, 0);

  click("primaryButton");
  ASSERT_TRUE(dialog());
  press("卸载");
  EXPECT_EQ(source->uninstalls, 1);
  EXPECT_FALSE(card->showUninstallConfirm());

  source->uninstallable = false;
  source->set(ModelSetupState::ready());
  EXPECT_EQ(primaryText(), "<none>");
  EXPECT_FALSE(visible("recheckButton"));
}

TEST_F(ModelInstallCardViewTest, ALongLocationIsCutInTheMiddleOnOneLine) {
  source->location = "/home/someone/.local/share/Parlix/" + std::string(30, 'x') + "/models/the-end-of-the-path";
  source->set(ModelSetupState::ready());
  auto* location = part<MiddleElidedLabel>("location");
  ASSERT_TRUE(location);
  EXPECT_EQ(location->text().toStdString(), source->location);
  const QString shown = location->displayedText();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith("/home/"));
  EXPECT_TRUE(shown.endsWith("path"));
  EXPECT_LE(location->fontMetrics().horizontalAdvance(shown), location->width());
  screenshot("ready-long-path");
}

}  // namespace
}  // namespace parlix
