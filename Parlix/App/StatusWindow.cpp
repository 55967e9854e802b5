// StatusWindow: the version line, one row per service, and a button to check again.
#include "Parlix/App/StatusWindow.h"

#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Platform/System/BundleInfo.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/MainActor.h"

namespace parlix {
namespace {

QString roleOf(std::string_view executable) {
  if (executable == "Nexilo") return "Orchestrator";
  if (executable == "Tympan") return "Speech recognition";
  return "Local language model";
}

// A row's state as text, and its colour.
std::pair<QString, QString> stateOf(const ServiceReach& reach) {
  switch (reach.state) {
    case ServiceReach::State::reached:
      return {reach.detail.empty() ? "Running" : "Running (" + QString::fromStdString(reach.detail) + ")", "#1e7b34"};
    case ServiceReach::State::notInstalled:
      return {"Not installed", "#6b6b6b"};
    case ServiceReach::State::unreachable:
      break;
  }
  return {"Not reached: " + QString::fromStdString(reach.detail), "#b3261e"};
}

}  // namespace

StatusWindow::StatusWindow(asio::any_io_executor worker, QWidget* parent)
    : QWidget(parent), worker_(std::move(worker)) {
  setWindowTitle("Parlix");
  const auto version = platform::BundleInfo::main().shortVersion.value_or("(unknown version)");

  auto* title = new QLabel(QString("Parlix %1").arg(QString::fromStdString(version)));
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
  titleFont.setBold(true);
  title->setFont(titleFont);
  auto* note = new QLabel("Dictation is not available in this version yet. The services it will use:");
  note->setWordWrap(true);

  auto* rows = new QGridLayout;
  rows->setHorizontalSpacing(18);
  rows->setVerticalSpacing(8);
  int row = 0;
  for (const auto name : ServiceProbe::serviceNames()) {
    const auto executable = ServiceProbe::executableOf(name);
    auto* role = new QLabel(QString("%1 (%2)").arg(roleOf(executable), QString::fromStdString(executable)));
    auto* state = new QLabel;
    state->setObjectName(QString::fromStdString(executable) + "State");
    state->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows->addWidget(role, row, 0);
    rows->addWidget(state, row, 1);
    states_[std::string(name)] = state;
    ++row;
  }
  rows->setColumnStretch(1, 1);

  again_ = new QPushButton("Check again");
  connect(again_, &QPushButton::clicked, this, [this] { refresh(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(14);
  layout->addWidget(title);
  layout->addWidget(note);
  layout->addLayout(rows);
  layout->addStretch(1);
  layout->addWidget(again_, 0, Qt::AlignRight);
  setMinimumWidth(520);
}

StatusWindow::~StatusWindow() { *alive_ = false; }

void StatusWindow::refresh() {
  if (pending_ > 0) return;
  again_->setEnabled(false);
  for (const auto& [name, state] : states_) {
    state->setText("Checking…");
    state->setStyleSheet({});
    ++pending_;
    asio::co_spawn(MainActor::executor(), check(name), logIfThrown("service check"));
  }
}

awaitable<void> StatusWindow::check(std::string serviceName) {
  // The window may be closed while the probe runs: everything it needs after the wait is
  // taken before it, and `alive` says whether `this` is still there.
  const auto alive = alive_;
  const auto reach = co_await ServiceProbe::probe(serviceName, worker_);
  AppLogger::app().info(ServiceProbe::describe(reach), LogTier::p0);
  if (!*alive) co_return;
  showReach(reach);
}

void StatusWindow::showReach(const ServiceReach& reach) {
  if (auto it = states_.find(reach.serviceName); it != states_.end()) {
    const auto [text, colour] = stateOf(reach);
    it->second->setText(text);
    it->second->setStyleSheet("color: " + colour);
  }
  if (--pending_ == 0) again_->setEnabled(true);
}

}  // namespace parlix
