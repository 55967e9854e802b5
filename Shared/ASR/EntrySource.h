// Where a personal-memory entry came from. Here, below the memory libraries, because the
// biasing policy names the sources it trusts.
#pragma once

#include "Shared/Foundation/EnumTable.h"

namespace parlix {

// Declared order is the memory records' order.
enum class EntrySource {
  manual,
  confirmedCorrection,
  importedCSV,
  document,
  extractedFromSession,
  suggestedByLLM,
  migratedHotword,
  vibeCoding,
  onboardingSeed,
};

// Two raw values are snake case, unlike the others; stored and written exactly so.
inline constexpr EnumTable<EntrySource, 9> kEntrySourceTable{{{
    {EntrySource::manual, "manual"},
    {EntrySource::confirmedCorrection, "confirmedCorrection"},
    {EntrySource::importedCSV, "importedCSV"},
    {EntrySource::document, "document"},
    {EntrySource::extractedFromSession, "extractedFromSession"},
    {EntrySource::suggestedByLLM, "suggestedByLLM"},
    {EntrySource::migratedHotword, "migratedHotword"},
    {EntrySource::vibeCoding, "vibe_coding"},
    {EntrySource::onboardingSeed, "onboarding_seed"},
}}};

}  // namespace parlix
