// A child process that stores sessions and their audio as fast as it can and reports each
// step once it has returned, until it is killed. The crash test reads the reports.
//   session_storage_crash_child <storage folder>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Parlix/SessionStorage/FileSessionStorage.h"
#include "tests/Parlix/SessionStorage/CrashAudio.h"
#include "tests/Support/TestSupport.h"

using namespace parlix;

namespace {

void report(const std::string& line) {
  const std::string out = line + "\n";
  // Unbuffered: a report the parent reads is a step that has completed.
  if (::write(STDOUT_FILENO, out.data(), out.size()) != static_cast<ssize_t>(out.size())) std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  asio::io_context io;
  FileSessionStorage storage(io.get_executor(), std::filesystem::path(argv[1]), 7);
  for (int i = 0;; ++i) {
    const Uuid id = Uuid::random();
    SessionRecord::Fields f;
    f.id = id;
    f.streamId = "crash-" + std::to_string(i);
    f.startTime = std::chrono::system_clock::now();
    test::runSync(io, storage.save(SessionRecord(f)));
    report("saved " + id.uuidString());

    f.transcription = "speaking " + std::to_string(i);
    f.metadata = SessionRecord::TextMap{{"live_snapshot_updated_at", std::to_string(i + 1)}};
    test::runSync(io, storage.updateLiveSnapshot(SessionRecord(f)));
    report("live " + id.uuidString());

    const std::string path = test::runSync(io, storage.saveAudio(test::crashAudio(id), id, "m4a"));
    report("audio " + id.uuidString());

    f.audioFilePath = path;
    f.endTime = std::chrono::system_clock::now();
    f.injectionStatus = SessionRecord::InjectionStatus::succeeded;
    f.transcription = "done " + std::to_string(i);
    test::runSync(io, storage.update(SessionRecord(f)));
    report("done " + id.uuidString());
  }
}
