// bench_session_store: 10,000 stored sessions (written as a legacy records file and
// imported by the storage at its first open); then, each as the median of 200 runs, the
// newest page of 50 as the history list reads it and a text search over the 200 newest,
// beside the same rows read by a plain prepared SELECT in the same run.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Parlix/SessionStorage/FileSessionStorage.h"
#include "Parlix/SessionStorage/SessionSearch.h"

using namespace parlix;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSessions = 10'000;
constexpr int kRuns = 200;
constexpr int kPage = 50;

template <class T>
T runSync(asio::io_context& io, awaitable<T> work) {
  std::optional<T> result;
  std::exception_ptr error;
  asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) result.emplace(std::move(value));
  });
  io.restart();
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

double medianMs(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

template <class F>
double medianOf(F&& once) {
  std::vector<double> samples;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    once();
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return medianMs(samples);
}

SessionRecord sampleRecord(int i, std::mt19937& random) {
  static const char* kPhrases[] = {"明天下午三点开会讨论项目进度", "please send the quarterly report to finance",
                                   "把这段代码重构成异步的版本", "remind me to call the dentist on Friday",
                                   "会议纪要里要写清楚负责人和截止时间", "the deployment failed because of a missing key"};
  SessionRecord::Fields f;
  f.id = Uuid::random();
  f.streamId = "stream-" + std::to_string(i);
  f.startTime = Date(std::chrono::seconds(1'700'000'000 + i * 60));
  f.endTime = f.startTime + std::chrono::seconds(8);
  const std::string text = std::string(kPhrases[random() % 6]) + " #" + std::to_string(i);
  f.transcription = text;
  f.rawTranscription = text;
  f.engineResults = std::vector<EngineResultRecord>{{"apple_speech", text, 1'700'000'000.0 + i, true},
                                                    {"deepgram", text + ".", 1'700'000'000.5 + i, false}};
  f.confidence = 0.9;
  f.injectionStatus = SessionRecord::InjectionStatus::succeeded;
  f.injectionStrategy = "accessibility";
  f.context = SessionRecord::TextMap{{"targetApp", i % 3 ? "org.gnome.TextEditor" : "firefox"}};
  f.metadata = SessionRecord::TextMap{{"parlix_storage_revision", "3"}, {"engine", "apple_speech"}};
  f.audioFilePath = "audio/" + f.id.uuidString() + ".m4a";
  return SessionRecord(std::move(f));
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / ("parlix-bench-sessions-" + std::to_string(::getpid()));
  const fs::path dir = root / "sessions";
  fs::create_directories(dir);
  std::mt19937 random(7);
  {
    nlohmann::json all = nlohmann::json::array();
    for (int i = 0; i < kSessions; ++i) all.push_back(sampleRecord(i, random));
    std::ofstream(dir / "records.json") << all.dump();
  }

  asio::io_context io;
  FileSessionStorage storage(io.get_executor(), dir, 7);
  const auto importStart = Clock::now();
  const auto stats = runSync(io, storage.getStatistics());
  const double importMs = std::chrono::duration<double, std::milli>(Clock::now() - importStart).count();
  std::printf("sessions: %lld (imported in %.0f ms)\n", static_cast<long long>(stats.totalSessions), importMs);

  // The history list: the newest page of list projections.
  std::size_t pageRows = 0;
  const double pageMs = medianOf([&] { pageRows = runSync(io, storage.query(SessionRecordQuery::recent(kPage))).size(); });

  // The same rows through a plain prepared SELECT on a connection of its own.
  sqlite3* db = nullptr;
  sqlite3_open_v2((dir / "records.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, record_json FROM session_records ORDER BY start_time DESC LIMIT ?", -1, &select,
                     nullptr);
  std::size_t sqlBytes = 0;
  const auto sqlPage = [&](int limit) {
    sqlite3_reset(select);
    sqlite3_bind_int(select, 1, limit);
    while (sqlite3_step(select) == SQLITE_ROW) {
      sqlBytes += static_cast<std::size_t>(sqlite3_column_bytes(select, 0) + sqlite3_column_bytes(select, 1));
    }
  };
  const double sqlMs = medianOf([&] { sqlPage(kPage); });

  // A text search as the history window does it: the 200 newest records, filtered.
  std::size_t hits = 0;
  const double searchMs = medianOf([&] {
    hits = SessionSearch::filter(runSync(io, storage.query(SessionRecordQuery::recent(200))), "Quarterly").size();
  });
  const double sqlSearchMs = medianOf([&] { sqlPage(200); });

  sqlite3_finalize(select);
  sqlite3_close(db);
  double load[3] = {0, 0, 0};
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
    std::fclose(f);
  }
  std::error_code ec;
  fs::remove_all(root, ec);

  std::printf("page rows: %zu, search hits: %zu (sql bytes read: %zu)\n", pageRows, hits, sqlBytes);
  std::printf("sql_page_ms: %.4f ms\n", sqlMs);
  std::printf("sql_200_rows_ms: %.4f ms\n", sqlSearchMs);
  std::printf("loadavg: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::printf("history_page_ms: %.4f ms\n", pageMs);
  std::printf("history_page_ratio_vs_sql: %.2f x\n", pageMs / sqlMs);
  std::printf("search_ms: %.4f ms\n", searchMs);
  return 0;
}
