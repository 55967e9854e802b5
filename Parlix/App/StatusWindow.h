// The app's window until the tray and dictation arrive: its version and which of the
// services answered.
#pragma once

#include <map>
#include <string>

#include <QWidget>

#include "Parlix/Shell/ServiceProbe.h"
#include "Shared/Foundation/Asio.h"

class QLabel;
class QPushButton;

namespace parlix {

// GUI thread only. Probes run on the main executor (MainActor), their blocking parts on
// `worker`; results that arrive after the window is gone are dropped.
class StatusWindow : public QWidget {
 public:
  explicit StatusWindow(asio::any_io_executor worker, QWidget* parent = nullptr);
  ~StatusWindow() override;

  // Checks every service again; each row shows "Checking…" until its answer is in.
  void refresh();
  // Rows still waiting for their answer.
  int pendingChecks() const { return pending_; }

 private:
  awaitable<void> check(std::string serviceName);
  void showReach(const ServiceReach& reach);

  asio::any_io_executor worker_;
  std::map<std::string, QLabel*> states_;  // by service name
  QPushButton* again_ = nullptr;
  int pending_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace parlix
