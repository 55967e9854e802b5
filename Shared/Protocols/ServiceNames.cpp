// ServiceNames: the service table and connecting by name.
#include "Shared/Protocols/ServiceNames.h"

#include <string>

#include "Shared/Foundation/SharedError.h"

namespace parlix {

std::optional<platform::ServiceDescriptor> serviceDescriptor(std::string_view serviceName) {
  for (const auto& entry : kServiceExecutables) {
    if (entry.serviceName == serviceName) {
      return platform::ServiceDescriptor{std::string(entry.serviceName), std::string(entry.executable), {}};
    }
  }
  return std::nullopt;
}

std::shared_ptr<platform::Connection> connectToService(std::string_view serviceName) {
  auto descriptor = serviceDescriptor(serviceName);
  if (!descriptor) throw SharedError::xpcServiceUnavailable(std::string(serviceName));
  return platform::Connection::toService(std::move(*descriptor));
}

}  // namespace parlix
