// A QSocketNotifier per watched descriptor.
#include "Parlix/App/QtFileWatch.h"

#include <QSocketNotifier>

namespace parlix {

std::shared_ptr<void> watchReadableOnQtLoop(int fd, std::function<void()> onReadable) {
  auto notifier = std::make_shared<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                   [handler = std::move(onReadable)] { handler(); });
  return notifier;
}

}  // namespace parlix
