// The self-pipe that turns termination signals into a quit of the Qt loop.
#include "Parlix/App/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "Shared/Foundation/AppLogger.h"

namespace parlix {
namespace {

int gWriteEnd = -1;

void onSignal(int number) {
  const unsigned char byte = static_cast<unsigned char>(number);
  // Only async-signal-safe calls here; a full pipe already holds a pending quit.
  [[maybe_unused]] const ssize_t written = ::write(gWriteEnd, &byte, 1);
}

}  // namespace

void quitOnTerminationSignals() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    AppLogger::app().error("Termination signals keep their default action: no pipe");
    return;
  }
  gWriteEnd = fds[1];
  auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, [readEnd = fds[0]] {
    unsigned char byte = 0;
    while (::read(readEnd, &byte, 1) == 1) {
    }
    AppLogger::app().info("Termination requested by signal " + std::to_string(byte), LogTier::p0);
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
}

}  // namespace parlix
