// How far a caret rectangle can be trusted: found exactly, estimated from the layout, or
// of unknown origin.
#pragma once

#include "Shared/Foundation/EnumTable.h"

namespace parlix {

enum class CaretResolutionQuality { precise, estimated, unknown };
inline constexpr EnumTable<CaretResolutionQuality, 3> kCaretResolutionQualityTable{{{
    {CaretResolutionQuality::precise, "precise"},
    {CaretResolutionQuality::estimated, "estimated"},
    {CaretResolutionQuality::unknown, "unknown"},
}}};

}  // namespace parlix
