// Descriptions and the JSON form of the target classes.
#include "Parlix/Input/InjectionTargetClass.h"

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"

namespace parlix {

void to_json(nlohmann::json& j, RemoteDisplayType type) { j = kRemoteDisplayTypeTable.raw(type); }

void from_json(const nlohmann::json& j, RemoteDisplayType& type) {
  try {
    type = rawValueFromJson(j, kRemoteDisplayTypeTable, "RemoteDisplayType");
  } catch (const UnknownRawValueError& error) {
    // Only the tabled values exist; anything else is damage.
    throw SharedError::decodingFailed(error.what());
  }
}

std::string InjectionTargetClass::description() const {
  switch (kind_) {
    case Kind::nativeAX:
      return std::string("nativeAX(verifiable:") + (verifiable_ ? "true" : "false") + ")";
    case Kind::remoteDesktop:
      return "remoteDesktop(" + std::string(kRemoteDisplayTypeTable.raw(remote_)) + ")";
    case Kind::webOrElectron:
      return "webOrElectron";
    case Kind::unknown:
      return "unknown";
  }
  return {};
}

}  // namespace parlix
