// Where a memory entry applies: the scope kinds it is filed under and the conditions on
// the application, window, project and inferred task that narrow it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"

namespace parlix {

enum class ScopeKind { global, app, language, projectLite, session };

inline constexpr EnumTable<ScopeKind, 5> kScopeKindTable{{{
    {ScopeKind::global, "global"},
    {ScopeKind::app, "app"},
    {ScopeKind::language, "language"},
    {ScopeKind::projectLite, "projectLite"},
    {ScopeKind::session, "session"},
}}};

// A condition on the task inferred for the current context; a value, any thread. A
// matcher with no field set is a valid value and differs from no matcher at all.
struct InferredTaskMatcher {
  std::optional<std::string> projectTagEquals;
  std::optional<std::vector<std::string>> taskTypeIn;
  std::optional<int64_t> maxAgeDays;  // negative: no limit

  bool operator==(const InferredTaskMatcher& other) const;
};

// A value; any thread. Stored unchanged: nothing here trims or validates.
struct EntryScope {
  std::set<ScopeKind> kinds;
  std::optional<std::vector<std::string>> appBundleIds;  // absent and empty differ
  std::optional<std::string> locale;
  std::optional<std::string> projectTag;
  std::optional<std::string> windowTitlePattern;  // a regular expression searched in the window title
  std::optional<InferredTaskMatcher> inferredTask;

  // The scope that applies everywhere: the kind global alone.
  static const EntryScope& global();

  bool operator==(const EntryScope& other) const;
};

// Each field written only when present; every key optional on reading.
void to_json(nlohmann::json& j, const InferredTaskMatcher& m);
void from_json(const nlohmann::json& j, InferredTaskMatcher& m);
// "kinds" always written, sorted by raw value; on reading it is required, duplicates
// collapse and an unknown kind fails the scope.
void to_json(nlohmann::json& j, const EntryScope& s);
void from_json(const nlohmann::json& j, EntryScope& s);
void to_json(nlohmann::json& j, ScopeKind kind);
void from_json(const nlohmann::json& j, ScopeKind& kind);

}  // namespace parlix
