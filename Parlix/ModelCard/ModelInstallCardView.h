// The card that shows one downloadable recognition model (a local series, or the speech
// analyser's assets): name and status, description, what the state calls for (progress,
// failure, components, storage, location) and the buttons that drive its source.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QWidget>

#include "Parlix/ModelSetup/ModelCardDataSource.h"
#include "Parlix/Settings/InterfaceLanguage.h"

class QLabel;
class QMessageBox;
class QProgressBar;
class QPropertyAnimation;
class QPushButton;
class QVBoxLayout;

namespace parlix {

// A label of one line that cuts its text in the middle when it does not fit; text()
// keeps the whole text.
class MiddleElidedLabel : public QWidget {
  Q_OBJECT
 public:
  explicit MiddleElidedLabel(QString text, QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  // What is drawn at the current width.
  QString displayedText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

// Main thread. The card redraws whenever its source announces a change, calls only the
// source's members, and starts the source's asynchronous members on `mainExecutor`. It
// never starts a check by itself. Its parts carry object names for tests and for
// accessibility: "title", "status", "description", "phase", "progress", "percent",
// "spinner", "failureMessage", "checkingText", "storageText", "component:<id>",
// "location", "primaryButton", "recheckButton", and "uninstallConfirmation" for the
// dialog while it shows.
class ModelInstallCardView : public QWidget {
  Q_OBJECT
 public:
  ModelInstallCardView(std::shared_ptr<ModelCardDataSource> source, asio::any_io_executor mainExecutor,
                       std::function<InterfaceLanguage()> language = nullptr, QWidget* parent = nullptr);
  ~ModelInstallCardView() override;

  bool showUninstallConfirm() const { return showUninstallConfirm_; }
  // "%lld%" of the progress times 100, rounded half away from zero, within 0 … 100.
  static std::string percentText(double progress);

 private:
  enum class Primary { none, cancel, retry, install, uninstall };
  enum class Section { none, downloading, installing, failed, checking, notInstalled, ready };

  void refresh();
  void rebuildSection(Section section, const ModelSetupState& state);
  void updateDownloading(const ModelSetupState::Downloading& downloading);
  void addComponentRows(QVBoxLayout* into, bool allInstalled);
  void primaryClicked();
  void recheckClicked();
  void confirmUninstall();
  QString localized(const std::string& key) const;

  std::shared_ptr<ModelCardDataSource> source_;
  asio::any_io_executor main_;
  std::function<InterfaceLanguage()> language_;
  ChangeObservers::Token observation_;
  bool showUninstallConfirm_ = false;
  Primary primary_ = Primary::none;
  Section section_ = Section::none;

  QLabel* title_ = nullptr;
  QLabel* statusIcon_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* description_ = nullptr;
  QWidget* sectionHost_ = nullptr;
  QVBoxLayout* sectionLayout_ = nullptr;
  QWidget* sectionWidget_ = nullptr;
  QLabel* phase_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPropertyAnimation* progressAnimation_ = nullptr;
  QLabel* percent_ = nullptr;
  QPushButton* primaryButton_ = nullptr;
  QPushButton* recheckButton_ = nullptr;
  QMessageBox* confirmation_ = nullptr;
};

}  // namespace parlix
