// Puts the three local model engines into the speech service's engine registry.
#pragma once

#include "Shared/Foundation/Asio.h"
#include "Tympan/Service/EngineRegistry.h"

namespace parlix {

// The builders of qwenASRSwiftStreaming, nemotronASRSwiftStreaming and
// voxtralASRSwiftStreaming: each builds its engine on `executor`, with the process's
// speech-model runtime and worker (LocalEngines), behind the normalising engine wrapper.
// Called once, before the registry is handed to the service.
void registerLocalEngines(EngineRegistry& registry, asio::any_io_executor executor);

}  // namespace parlix
