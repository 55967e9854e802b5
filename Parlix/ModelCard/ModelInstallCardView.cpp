// ModelInstallCardView: the header, the section of each state, the buttons and the
// uninstall confirmation.
#include "Parlix/ModelCard/ModelInstallCardView.h"

#include <algorithm>
#include <cmath>

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

#include "Parlix/ModelCard/SymbolIcons.h"
#include "Parlix/Settings/AppLocalization.h"
#include "Shared/Foundation/AppLogger.h"

namespace parlix {
namespace {

using symbols::Symbol;

const QColor kBlue(10, 122, 255);
const QColor kRed(255, 59, 48);
const QColor kGreen(52, 199, 89);

QString qs(const std::string& text) { return QString::fromStdString(text); }

QFont scaled(const QFont& base, double factor, bool bold = false) {
  QFont font = base;
  font.setPointSizeF(base.pointSizeF() * factor);
  font.setBold(bold);
  return font;
}

QColor secondary(const QWidget& widget) {
  QColor color = widget.palette().color(QPalette::WindowText);
  color.setAlpha(140);
  return color;
}

void paintText(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

QLabel* symbolLabel(Symbol symbol, const QColor& color, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(symbols::pixmap(symbol, color, size));
  label->setFixedSize(size, size);
  return label;
}

QLabel* textLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                  const char* name = nullptr) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  paintText(label, color);
  if (name) label->setObjectName(name);
  return label;
}

// A busy bar standing in for a small spinning indicator.
QProgressBar* spinner(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName("spinner");
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedSize(36, 6);
  return bar;
}

}  // namespace

MiddleElidedLabel::MiddleElidedLabel(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setToolTip(text_);
  setAccessibleName(text_);
}

QString MiddleElidedLabel::displayedText() const {
  return fontMetrics().elidedText(text_, Qt::ElideMiddle, std::max(width(), 1));
}

QSize MiddleElidedLabel::sizeHint() const { return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()}; }

QSize MiddleElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void MiddleElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, displayedText());
}

std::string ModelInstallCardView::percentText(double progress) {
  const double percent = std::isnan(progress) ? 0 : std::clamp(progress * 100, 0.0, 100.0);
  return std::to_string(std::llround(percent)) + "%";
}

ModelInstallCardView::ModelInstallCardView(std::shared_ptr<ModelCardDataSource> source,
                                           asio::any_io_executor mainExecutor,
                                           std::function<InterfaceLanguage()> language, QWidget* parent)
    : QWidget(parent), source_(std::move(source)), main_(std::move(mainExecutor)), language_(std::move(language)) {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(12);

  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  header->addWidget(symbolLabel(Symbol::waveformCircleFill, kBlue, 24, this));
  title_ = textLabel({}, scaled(font(), 1.0, true), palette().color(QPalette::WindowText), this, "title");
  header->addWidget(title_);
  header->addStretch(1);
  statusIcon_ = new QLabel(this);
  header->addWidget(statusIcon_);
  status_ = textLabel({}, scaled(font(), 0.85), secondary(*this), this, "status");
  header->addWidget(status_);
  column->addLayout(header);

  description_ = textLabel({}, scaled(font(), 0.85), secondary(*this), this, "description");
  description_->setWordWrap(true);
  column->addWidget(description_);

  sectionHost_ = new QWidget(this);
  sectionLayout_ = new QVBoxLayout(sectionHost_);
  sectionLayout_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(sectionHost_);

  auto* buttons = new QHBoxLayout();
  primaryButton_ = new QPushButton(this);
  primaryButton_->setObjectName("primaryButton");
  connect(primaryButton_, &QPushButton::clicked, this, [this] { primaryClicked(); });
  buttons->addWidget(primaryButton_);
  buttons->addStretch(1);
  recheckButton_ = new QPushButton(symbols::icon(Symbol::arrowClockwise, palette().color(QPalette::ButtonText)),
                                   localized("重新检测"), this);
  recheckButton_->setObjectName("recheckButton");
  connect(recheckButton_, &QPushButton::clicked, this, [this] { recheckClicked(); });
  buttons->addWidget(recheckButton_);
  column->addLayout(buttons);

  observation_ = source_->observe([this] { refresh(); });
  refresh();
}

ModelInstallCardView::~ModelInstallCardView() = default;

QString ModelInstallCardView::localized(const std::string& key) const {
  return qs(AppLocalization::string(key, language_ ? language_() : InterfaceLanguage::system));
}

void ModelInstallCardView::refresh() {
  const ModelSetupState state = source_->state();
  title_->setText(localized(source_->cardDisplayName()));
  description_->setText(localized(source_->cardShortDescription()));

  struct Look {
    const char* text;
    Symbol symbol;
    QColor color;
    Section section;
    Primary primary;
    bool recheck;
  };
  const QColor muted = secondary(*this);
  const Look look = std::visit(
      [&](const auto& value) -> Look {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, ModelSetupState::Downloading>) {
          return {"安装中…", Symbol::arrowDownCircle, kBlue, Section::downloading, Primary::cancel, false};
        } else if constexpr (std::is_same_v<T, ModelSetupState::Installing>) {
          return {"安装中…", Symbol::arrowDownCircle, kBlue, Section::installing, Primary::cancel, false};
        } else if constexpr (std::is_same_v<T, ModelSetupState::Failed>) {
          return {"安装失败", Symbol::exclamationCircleFill, kRed, Section::failed, Primary::retry, true};
        } else if constexpr (std::is_same_v<T, ModelSetupState::NotInstalled>) {
          return {"未安装", Symbol::arrowDownCircle, muted, Section::notInstalled, Primary::install, true};
        } else if constexpr (std::is_same_v<T, ModelSetupState::Checking>) {
          return {"检查中…", Symbol::arrowClockwise, muted, Section::checking, Primary::none, true};
        } else {
          return {"已安装",
                  Symbol::checkmarkCircleFill,
                  kGreen,
                  Section::ready,
                  source_->canUninstall() ? Primary::uninstall : Primary::none,
                  false};
        }
      },
      state.value());

  statusIcon_->setPixmap(symbols::pixmap(look.symbol, look.color, 12));
  status_->setText(localized(look.text));
  paintText(status_, look.color);

  if (look.section == Section::downloading && section_ == Section::downloading) {
    updateDownloading(std::get<ModelSetupState::Downloading>(state.value()));
  } else {
    rebuildSection(look.section, state);
  }

  primary_ = look.primary;
  const QColor buttonText = palette().color(QPalette::ButtonText);
  primaryButton_->setVisible(primary_ != Primary::none);
  primaryButton_->setStyleSheet({});
  switch (primary_) {
    case Primary::cancel:
      primaryButton_->setText(localized("取消"));
      primaryButton_->setIcon(symbols::icon(Symbol::xmarkCircle, buttonText));
      break;
    case Primary::retry:
    case Primary::install:
      primaryButton_->setText(localized(primary_ == Primary::retry ? "重试" : "安装"));
      primaryButton_->setIcon(
          symbols::icon(primary_ == Primary::retry ? Symbol::arrowClockwise : Symbol::arrowDownCircle, Qt::white));
      primaryButton_->setStyleSheet(
          "QPushButton { background-color: #0a7aff; color: white; border: none; border-radius: 5px;"
          " padding: 4px 12px; } QPushButton:pressed { background-color: #0862cc; }");
      break;
    case Primary::uninstall:
      primaryButton_->setText(localized("卸载"));
      primaryButton_->setIcon(symbols::icon(Symbol::trash, kRed));
      primaryButton_->setStyleSheet("QPushButton { color: #ff3b30; }");
      break;
    case Primary::none: break;
  }
  recheckButton_->setVisible(look.recheck);
}

void ModelInstallCardView::rebuildSection(Section section, const ModelSetupState& state) {
  delete sectionWidget_;
  sectionWidget_ = nullptr;
  phase_ = nullptr;
  progress_ = nullptr;
  progressAnimation_ = nullptr;
  percent_ = nullptr;
  section_ = section;

  sectionWidget_ = new QWidget(sectionHost_);
  auto* column = new QVBoxLayout(sectionWidget_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  const QFont caption = scaled(font(), 0.85);
  const QFont subheadline = scaled(font(), 0.95);
  const QColor primaryText = palette().color(QPalette::WindowText);
  const QColor muted = secondary(*this);
  auto row = [&](Qt::Alignment alignment = Qt::AlignVCenter) {
    auto* layout = new QHBoxLayout();
    layout->setSpacing(6);
    layout->setAlignment(alignment);
    column->addLayout(layout);
    return layout;
  };

  switch (section) {
    case Section::downloading: {
      const auto& downloading = std::get<ModelSetupState::Downloading>(state.value());
      phase_ = textLabel({}, subheadline, primaryText, sectionWidget_, "phase");
      column->addWidget(phase_);
      progress_ = new QProgressBar(sectionWidget_);
      progress_->setObjectName("progress");
      progress_->setRange(0, 1000);
      progress_->setTextVisible(false);
      progress_->setFixedHeight(6);
      progressAnimation_ = new QPropertyAnimation(progress_, "value", progress_);
      progressAnimation_->setDuration(300);
      progressAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
      column->addWidget(progress_);
      percent_ = textLabel({}, caption, muted, sectionWidget_, "percent");
      column->addWidget(percent_);
      updateDownloading(downloading);
      progressAnimation_->stop();  // a new bar starts where the source is
      progress_->setValue(progressAnimation_->endValue().toInt());
      break;
    }
    case Section::installing: {
      auto* layout = row();
      layout->addWidget(spinner(sectionWidget_));
      phase_ = textLabel(localized(std::get<ModelSetupState::Installing>(state.value()).phase), subheadline,
                         primaryText, sectionWidget_, "phase");
      layout->addWidget(phase_);
      layout->addStretch(1);
      break;
    }
    case Section::failed: {
      auto* layout = row(Qt::AlignTop);
      layout->addWidget(symbolLabel(Symbol::exclamationTriangleFill, kRed, 14, sectionWidget_), 0, Qt::AlignTop);
      auto* message = textLabel(qs(std::get<ModelSetupState::Failed>(state.value()).message), caption, kRed,
                                sectionWidget_, "failureMessage");
      message->setWordWrap(true);
      layout->addWidget(message, 1);
      break;
    }
    case Section::checking: {
      auto* layout = row();
      layout->addWidget(spinner(sectionWidget_));
      layout->addWidget(textLabel(localized("正在检查安装状态…"), subheadline, muted, sectionWidget_, "checkingText"));
      layout->addStretch(1);
      break;
    }
    case Section::notInstalled: {
      auto* layout = row();
      layout->addWidget(symbolLabel(Symbol::internalDrive, muted, 13, sectionWidget_));
      layout->addWidget(textLabel(localized("存储占用: ") + qs(source_->cardSizeText()), caption, muted, sectionWidget_,
                                  "storageText"));
      layout->addStretch(1);
      auto* components = new QVBoxLayout();
      components->setSpacing(4);
      components->setContentsMargins(0, 4, 0, 4);
      addComponentRows(components, false);
      column->addLayout(components);
      break;
    }
    case Section::ready: {
      auto* components = new QVBoxLayout();
      components->setSpacing(4);
      addComponentRows(components, true);
      column->addLayout(components);
      auto* layout = row();
      layout->addWidget(symbolLabel(Symbol::folder, muted, 13, sectionWidget_));
      auto* location = new MiddleElidedLabel(qs(source_->cardLocationText()), sectionWidget_);
      location->setObjectName("location");
      location->setFont(caption);
      QPalette palette = location->palette();
      palette.setColor(QPalette::WindowText, muted);
      location->setPalette(palette);
      layout->addWidget(location, 1);
      break;
    }
    case Section::none: break;
  }
  sectionLayout_->addWidget(sectionWidget_);
  sectionWidget_->show();  // widgets made after the card is shown start hidden
}

void ModelInstallCardView::updateDownloading(const ModelSetupState::Downloading& downloading) {
  phase_->setText(localized(downloading.phase));
  const double clamped = std::isnan(downloading.progress) ? 0 : std::clamp(downloading.progress, 0.0, 1.0);
  const int target = static_cast<int>(std::lround(clamped * 1000));
  if (!progressAnimation_->endValue().isValid() || progressAnimation_->endValue().toInt() != target) {
    progressAnimation_->stop();
    progressAnimation_->setStartValue(progress_->value());
    progressAnimation_->setEndValue(target);
    progressAnimation_->start();
  }
  percent_->setText(qs(percentText(downloading.progress)));
}

void ModelInstallCardView::addComponentRows(QVBoxLayout* into, bool allInstalled) {
  const QFont caption = scaled(font(), 0.85);
  for (const auto& component : source_->components()) {
    const bool installed = allInstalled || component.isInstalled;
    auto* row = new QWidget(sectionWidget_);
    row->setObjectName(qs("component:" + component.id));
    row->setProperty("installed", installed);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(symbolLabel(installed ? Symbol::checkmarkCircleFill : Symbol::circle,
                                  installed ? kGreen : secondary(*this), 12, row));
    layout->addWidget(textLabel(localized(component.name), caption,
                                installed ? palette().color(QPalette::WindowText) : secondary(*this), row));
    layout->addStretch(1);
    into->addWidget(row);
  }
}

void ModelInstallCardView::primaryClicked() {
  switch (primary_) {
    case Primary::cancel: source_->cancelInstallation(); break;
    case Primary::retry:
    case Primary::install: source_->startInstallation(); break;
    case Primary::uninstall: confirmUninstall(); break;
    case Primary::none: break;
  }
}

void ModelInstallCardView::recheckClicked() {
  asio::co_spawn(main_, source_->checkInstallation(), logIfThrown("model card check"));
}

void ModelInstallCardView::confirmUninstall() {
  if (confirmation_) return;
  showUninstallConfirm_ = true;
  const std::string name = source_->cardDisplayName();
  confirmation_ = new QMessageBox(this);
  confirmation_->setObjectName("uninstallConfirmation");
  confirmation_->setAttribute(Qt::WA_DeleteOnClose);
  confirmation_->setIcon(QMessageBox::Warning);
  confirmation_->setText(localized("确定要卸载 ") + localized(name) + localized(" 吗？"));
  confirmation_->setInformativeText(localized("将删除已下载的模型文件（约 ") + qs(source_->cardSizeText()) +
                                    localized("）。可随时重新下载。"));
  auto* remove = confirmation_->addButton(localized("卸载"), QMessageBox::DestructiveRole);
  confirmation_->addButton(localized("取消"), QMessageBox::RejectRole);
  connect(confirmation_, &QMessageBox::finished, this, [this, remove] {
    const bool confirmed = confirmation_ && confirmation_->clickedButton() == remove;
    confirmation_ = nullptr;
    showUninstallConfirm_ = false;
    if (confirmed) asio::co_spawn(main_, source_->uninstall(), logIfThrown("model card uninstall"));
  });
  confirmation_->open();
}

}  // namespace parlix
