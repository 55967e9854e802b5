// Whether the screen is locked, from the desktop's screen saver on the session bus
// (freedesktop, GNOME and KDE name it differently) and from logind's lock and unlock of
// this login session on the system bus.
#pragma once

#include <QObject>

#include <functional>
#include <string>

class QDBusMessage;

namespace parlix {

// GUI thread only. Buses that are not there are skipped silently: the screen then counts
// as unlocked.
class ScreenLockObserver final : public QObject {
  Q_OBJECT

 public:
  // reason: the signal that said so ("org.freedesktop.ScreenSaver.ActiveChanged", ...).
  using Handler = std::function<void(bool locked, const std::string& reason)>;

  explicit ScreenLockObserver(Handler onChange, QObject* parent = nullptr);
  bool isScreenLocked() const { return locked_; }

 private slots:
  void screenSaverActiveChanged(bool active);
  void gnomeActiveChanged(bool active);
  void sessionLocked();
  void sessionUnlocked();

 private:
  void set(bool locked, const std::string& reason);

  Handler onChange_;
  bool locked_ = false;
};

}  // namespace parlix
