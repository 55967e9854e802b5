// The search of the session history: which texts of a record are searched and how a
// search text matches them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Shared/Records/SessionRecord.h"

namespace parlix {

// Stateless; any thread.
struct SessionSearch {
  // The record's searched fields joined with one blank: the resulting, raw and rewritten
  // texts, the engines' texts, the error, the target application, project tag, coding
  // session title and, for meetings, application, title, minutes and minutes error.
  static std::string searchableText(const SessionRecord& record);
  // Whether the searchable text contains the query (already trimmed, not blank),
  // ignoring letter case only.
  static bool matches(const SessionRecord& record, std::string_view query);
  // The records that match a search text, in order; a blank text keeps every record.
  static std::vector<SessionRecord> filter(const std::vector<SessionRecord>& records, std::string_view searchText);
};

}  // namespace parlix
