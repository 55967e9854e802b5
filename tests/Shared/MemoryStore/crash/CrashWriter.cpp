// A child process for the crash test: writes to a memory store in a loop and reports
// each operation on standard output only after it returned (so it is committed), until
// the test kills it.
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

#include "Shared/MemoryStore/ContextEdgeStore.h"
#include "Shared/MemoryStore/GalaxyPinStore.h"
#include "Shared/MemoryStore/PersonalContextStore.h"

namespace parlix {
namespace {

// One write per line keeps lines whole in the pipe.
void report(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(3);
}

Date at(double seconds) { return dateFromSecondsSince1970(seconds); }

int run(const char* path, unsigned seed) {
  std::mt19937 random(seed);
  auto store = std::make_shared<PersonalContextStore>(std::filesystem::path(path));
  ContextEdgeStore edges(store);
  GalaxyPinStore pins(store);
  report("ready");
  std::vector<Uuid> entries;
  double clock = 2'000'000'000;
  for (int n = 0;; ++n) {
    clock += 1;
    switch (random() % 6) {
      case 0: {
        PersonalContextEntry e;
        e.id = Uuid::random();
        e.primaryText = "term-" + std::to_string(n);
        e.createdAt = e.updatedAt = at(clock);
        store->upsertEntries({e});
        entries.push_back(e.id);
        report("E " + e.id.uuidString());
        break;
      }
      case 1: {
        // A duplicate of an earlier term merges into it; no row is added.
        if (entries.empty()) break;
        PersonalContextEntry e;
        e.id = Uuid::random();
        e.primaryText = " TERM-" + std::to_string(n - 1) + " ";
        e.createdAt = e.updatedAt = at(clock);
        store->upsertEntries({e});
        break;
      }
      case 2: {
        std::vector<Utterance> batch;
        const std::string subject = "subject" + std::to_string(n % 3);
        for (int i = 0; i < 30; ++i) {
          Utterance u;
          u.id = Uuid::random().uuidString();
          u.sessionId = Uuid::random();
          u.subjectKey = subject;
          u.text = "dictated text " + std::to_string(i);
          clock += 0.001;
          u.recordedAt = u.updatedAt = at(clock);
          batch.push_back(std::move(u));
        }
        store->insertUtterances(batch);
        report("U " + subject + " " + batch.back().id);
        break;
      }
      case 3: {
        const std::string star = "k:pin" + std::to_string(n % 4);
        pins.merge({GalaxyPinRecord::make(star, std::array<float, 3>{1, 2, 3}, at(clock))}, {star});
        report("P " + star + " " + std::to_string(static_cast<int64_t>(clock)));
        break;
      }
      case 4: {
        if (entries.size() < 2) break;
        const auto& from = entries[random() % entries.size()];
        const auto& to = entries[random() % entries.size()];
        if (from == to) break;
        edges.upsertEdges({ContextEdge::make(Uuid::random(), from, to, EdgeKind::mentionedWith, 0.5,
                                             EdgeSource::dreamExtracted, at(clock))},
                          false);
        report("G " + from.uuidString() + " " + to.uuidString());
        break;
      }
      case 5: {
        MemoryEntity entity;
        entity.id = "entity" + std::to_string(n);
        entity.displayName = "Entity";
        entity.createdAt = entity.updatedAt = at(clock);
        store->upsertEntities({entity}, true, false);
        MemoryEpisode episode;
        episode.id = "episode" + std::to_string(n);
        episode.entityId = entity.id;
        episode.summary = "summary";
        episode.generator = "crash";
        episode.createdAt = at(clock);
        store->upsertEpisodes({episode}, true, false);
        store->setMetaValue(std::to_string(n), "crash.counter");
        report("M " + std::to_string(n));
        break;
      }
    }
  }
}

}  // namespace
}  // namespace parlix

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  return parlix::run(argv[1], static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
}
