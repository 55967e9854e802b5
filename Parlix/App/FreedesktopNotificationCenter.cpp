// FreedesktopNotificationCenter: Notify and GetServerInformation over Qt D-Bus, with the
// delay and replacement of requests that share an identifier.
#include "Parlix/App/FreedesktopNotificationCenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <boost/asio/as_tuple.hpp>
#include <boost/system/system_error.hpp>

#include "Shared/Foundation/OnceBox.h"

namespace parlix {
namespace {

const QString kService = "org.freedesktop.Notifications";
const QString kPath = "/org/freedesktop/Notifications";
const QString kInterface = "org.freedesktop.Notifications";

QDBusMessage methodCall(const QString& method) {
  return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

std::string errorText(const QDBusMessage& reply) {
  return (reply.errorName() + ": " + reply.errorMessage()).toStdString();
}

}  // namespace

struct FreedesktopNotificationCenter::Pending {
  explicit Pending(asio::any_io_executor executor) : timer(std::move(executor)) {}
  asio::steady_timer timer;
  bool replaced = false;
};

FreedesktopNotificationCenter::FreedesktopNotificationCenter(std::string appName) : appName_(std::move(appName)) {}

awaitable<NotificationAuthorizationStatus> FreedesktopNotificationCenter::authorizationStatus() {
  co_return serviceAnswered_ ? NotificationAuthorizationStatus::authorized : NotificationAuthorizationStatus::notDetermined;
}

awaitable<bool> FreedesktopNotificationCenter::requestAuthorization() {
  const QDBusMessage reply = co_await call(methodCall("GetServerInformation"));
  if (reply.type() != QDBusMessage::ReplyMessage) {
    throw DesktopNotificationError("no notification service answered: " + errorText(reply));
  }
  serviceAnswered_ = true;
  co_return true;
}

awaitable<void> FreedesktopNotificationCenter::add(UserNotificationRequest request) {
  const std::string identifier = request.identifier;
  auto executor = co_await asio::this_coro::executor;
  auto pending = std::make_shared<Pending>(executor);
  pending->timer.expires_after(request.delay);
  if (auto it = pending_.find(identifier); it != pending_.end()) {
    it->second->replaced = true;
    it->second->timer.cancel();
  }
  pending_[identifier] = pending;

  auto [waitError] = co_await pending->timer.async_wait(asio::as_tuple(use_awaitable));
  if (auto it = pending_.find(identifier); it != pending_.end() && it->second == pending) pending_.erase(it);
  if (pending->replaced) co_return;  // a newer request with this identifier took its place
  if (waitError) throw boost::system::system_error(waitError);

  QVariantMap hints;
  hints["urgency"] = QVariant::fromValue<uchar>(1);
  if (request.playsDefaultSound) hints["sound-name"] = QString("message-new-instant");
  const auto shown = shownIds_.find(identifier);
  const uint replaces = shown == shownIds_.end() ? 0u : shown->second;
  QDBusMessage notify = methodCall("Notify");
  notify << QString::fromStdString(appName_) << replaces << QString() << QString::fromStdString(request.title)
         << QString::fromStdString(request.body) << QStringList() << hints << -1;
  const QDBusMessage reply = co_await call(std::move(notify));
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    throw DesktopNotificationError("the notification service refused the notice: " + errorText(reply));
  }
  shownIds_[identifier] = reply.arguments().first().toUInt();
}

awaitable<QDBusMessage> FreedesktopNotificationCenter::call(QDBusMessage message) {
  auto box = std::make_shared<OnceBox<QDBusMessage>>();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    box->resume(QDBusMessage::createError("org.freedesktop.DBus.Error.NoServer", "no session bus"));
  } else {
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, kCallTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [box](QDBusPendingCallWatcher* finished) {
      box->resume(finished->reply());
      finished->deleteLater();
    });
  }
  co_return co_await box->wait();
}

}  // namespace parlix
