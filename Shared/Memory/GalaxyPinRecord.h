// One saved star position of the memory galaxy; a record without coordinates says the
// star is not pinned as of its time, so a later unpinning wins over an older pin.
#pragma once

#include <array>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Records/RecordCoding.h"

namespace parlix {

// A value; any thread.
struct GalaxyPinRecord {
  std::string starId;  // "k:" + entry text, "p:" + person entity id, "d:" + document entity id
  std::optional<float> x;
  std::optional<float> y;
  std::optional<float> z;
  Date updatedAt;

  // A position sets all three coordinates, none sets none.
  static GalaxyPinRecord make(std::string starId, std::optional<std::array<float, 3>> position, Date updatedAt);
  // Present only when all three coordinates are.
  std::optional<std::array<float, 3>> position() const;
  // A non-empty star id without outer white space, a finite time, and no coordinates or
  // three finite ones.
  bool isWellFormed() const;

  bool operator==(const GalaxyPinRecord&) const = default;
};

// "starId" and "updatedAt" required; each coordinate under its own name when present.
void to_json(nlohmann::json& j, const GalaxyPinRecord& p);
void from_json(const nlohmann::json& j, GalaxyPinRecord& p);

}  // namespace parlix
