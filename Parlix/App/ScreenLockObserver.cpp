// Screen lock signals from the session and system buses.
#include "Parlix/App/ScreenLockObserver.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QCoreApplication>

namespace parlix {

ScreenLockObserver::ScreenLockObserver(Handler onChange, QObject* parent) : QObject(parent), onChange_(std::move(onChange)) {
  QDBusConnection session = QDBusConnection::sessionBus();
  if (session.isConnected()) {
    session.connect({}, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", this,
                    SLOT(screenSaverActiveChanged(bool)));
    session.connect({}, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", this,
                    SLOT(gnomeActiveChanged(bool)));
  }
  // logind's own object of this login session, when the system bus and logind are there.
  QDBusConnection system = QDBusConnection::systemBus();
  if (!system.isConnected()) return;
  QDBusInterface manager("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", system);
  manager.setTimeout(200);
  const QDBusReply<QDBusObjectPath> path =
      manager.call("GetSessionByPID", static_cast<quint32>(QCoreApplication::applicationPid()));
  if (!path.isValid()) return;
  system.connect("org.freedesktop.login1", path.value().path(), "org.freedesktop.login1.Session", "Lock", this,
                 SLOT(sessionLocked()));
  system.connect("org.freedesktop.login1", path.value().path(), "org.freedesktop.login1.Session", "Unlock", this,
                 SLOT(sessionUnlocked()));
}

void ScreenLockObserver::set(bool locked, const std::string& reason) {
  if (locked == locked_) return;
  locked_ = locked;
  if (onChange_) onChange_(locked, reason);
}

void ScreenLockObserver::screenSaverActiveChanged(bool active) { set(active, "org.freedesktop.ScreenSaver.ActiveChanged"); }
void ScreenLockObserver::gnomeActiveChanged(bool active) { set(active, "org.gnome.ScreenSaver.ActiveChanged"); }
void ScreenLockObserver::sessionLocked() { set(true, "org.freedesktop.login1.Session.Lock"); }
void ScreenLockObserver::sessionUnlocked() { set(false, "org.freedesktop.login1.Session.Unlock"); }

}  // namespace parlix
