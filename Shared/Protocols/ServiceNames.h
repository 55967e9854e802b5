// The names of the three services, the executable behind each, and connecting to them.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/IPC/Connection.h"
#include "Platform/IPC/ServiceLauncher.h"

namespace parlix {

inline constexpr std::string_view kRefinexName = "com.tovan.parlix.aienhancement";
inline constexpr std::string_view kTympanName = "com.tovan.parlix.asr";
inline constexpr std::string_view kNexiloName = "com.tovan.parlix.orchestrator";

// The one table of service name → executable (a file beside the app in the install).
struct ServiceExecutable {
  std::string_view serviceName;
  std::string_view executable;
};
inline constexpr std::array<ServiceExecutable, 3> kServiceExecutables = {{
    {kNexiloName, "Nexilo"},
    {kTympanName, "Tympan"},
    {kRefinexName, "Refinex"},
}};

// nullopt for a name that is not one of ours.
std::optional<platform::ServiceDescriptor> serviceDescriptor(std::string_view serviceName);

// A new connection to one of our services; it connects, starting the service when it
// does not run, on first use. Throws SharedError::xpcServiceUnavailable(name) for a name
// that is not ours. Any thread.
std::shared_ptr<platform::Connection> connectToService(std::string_view serviceName);

}  // namespace parlix
