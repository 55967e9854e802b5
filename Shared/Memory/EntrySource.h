// Where a personal-memory entry came from.
#pragma once

namespace parlix {

// Declared order is the memory records' order. The raw values belong with the memory
// entry records and are added with them.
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

}  // namespace parlix
