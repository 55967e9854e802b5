// Putting test engines into the speech service's real engine registry.
#pragma once

#include <memory>

#include "Shared/Foundation/Asio.h"
#include "Tympan/Service/EngineRegistry.h"
#include "Tympan/Testing/TestEngineBehavior.h"
#include "Tympan/Testing/TestEngineJournal.h"

namespace parlix {

// Every engine type named in `settings` gets a builder of TestEngine with its behaviour
// (buildDelayMs and failBuild act in the builder), and the registry's probe answers
// "available" for exactly those types, so nothing of the machine (installed models, the
// platform recogniser) leaks into a test. Rows, order and tiers stay the registry's own.
// The engines live on `executor`. Called once, before the registry is handed on.
void installTestEngines(EngineRegistry& registry, const TestEngineSettings& settings,
                        std::shared_ptr<TestEngineJournal> journal, asio::any_io_executor executor);

}  // namespace parlix
