// Ending the Qt loop in an orderly way when the session asks the app to stop.
#pragma once

namespace parlix {

// GUI thread, after the QCoreApplication exists; once. SIGTERM, SIGINT and SIGHUP quit
// the event loop instead of killing the process, so the app's clean-up runs.
void quitOnTerminationSignals();

}  // namespace parlix
