// One run of a character-level difference between two texts, and the difference itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"

namespace parlix {

// A value; any thread.
struct DiffRun {
  enum class Kind {
    equal,    // in both texts
    insert,   // only in the second text
    delete_,  // only in the first text; raw value "delete"
  };

  Kind kind = Kind::equal;
  std::string text;

  bool operator==(const DiffRun& other) const;

  // Runs from `from` to `to`, compared by user-perceived characters under canonical
  // equivalence. No run is empty and no two neighbours share a kind; the equal and delete
  // runs spell `from`, the equal and insert runs spell `to`. Middle parts whose character
  // counts multiply to more than kMaxCompareCells give one delete run and one insert run.
  static std::vector<DiffRun> diff(std::string_view from, std::string_view to);

  static constexpr long long kMaxCompareCells = 250000;
};

inline constexpr EnumTable<DiffRun::Kind, 3> kDiffRunKindTable{{{
    {DiffRun::Kind::equal, "equal"},
    {DiffRun::Kind::insert, "insert"},
    {DiffRun::Kind::delete_, "delete"},
}}};

// {"kind": raw value, "text": text}; both required.
void to_json(nlohmann::json& j, const DiffRun& run);
void from_json(const nlohmann::json& j, DiffRun& run);

}  // namespace parlix
