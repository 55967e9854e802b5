// Galaxy pin records: position, well-formedness and JSON.
#include "Shared/Memory/GalaxyPinRecord.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

GalaxyPinRecord GalaxyPinRecord::make(std::string starId, std::optional<std::array<float, 3>> position,
                                      Date updatedAt) {
  GalaxyPinRecord p;
  p.starId = std::move(starId);
  if (position) {
    p.x = (*position)[0];
    p.y = (*position)[1];
    p.z = (*position)[2];
  }
  p.updatedAt = updatedAt;
  return p;
}

std::optional<std::array<float, 3>> GalaxyPinRecord::position() const {
  if (!x || !y || !z) return std::nullopt;
  return std::array<float, 3>{*x, *y, *z};
}

bool GalaxyPinRecord::isWellFormed() const {
  if (starId.empty() || UnicodeText::trimmingWhitespaceAndNewlines(starId).size() != starId.size()) return false;
  if (!std::isfinite(secondsSince1970(updatedAt))) return false;
  const int present = int(x.has_value()) + int(y.has_value()) + int(z.has_value());
  if (present == 0) return true;
  return present == 3 && std::isfinite(*x) && std::isfinite(*y) && std::isfinite(*z);
}

void to_json(nlohmann::json& j, const GalaxyPinRecord& p) {
  j = {{"starId", p.starId}, {"updatedAt", dateToJson(p.updatedAt)}};
  putOptional(j, "x", p.x);
  putOptional(j, "y", p.y);
  putOptional(j, "z", p.z);
}

void from_json(const nlohmann::json& j, GalaxyPinRecord& p) {
  p.starId = requiredField<std::string>(j, "starId");
  p.x = optionalField<float>(j, "x");
  p.y = optionalField<float>(j, "y");
  p.z = optionalField<float>(j, "z");
  p.updatedAt = requiredDate(j, "updatedAt");
}

}  // namespace parlix
