// Equality and JSON of entry scopes and inferred-task matchers.
#include "Shared/Memory/EntryScope.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

using record_equality::fieldEquals;

bool InferredTaskMatcher::operator==(const InferredTaskMatcher& o) const {
  return fieldEquals(projectTagEquals, o.projectTagEquals) && fieldEquals(taskTypeIn, o.taskTypeIn) &&
         maxAgeDays == o.maxAgeDays;
}

const EntryScope& EntryScope::global() {
  static const EntryScope scope{.kinds = {ScopeKind::global},
                                .appBundleIds = std::nullopt,
                                .locale = std::nullopt,
                                .projectTag = std::nullopt,
                                .windowTitlePattern = std::nullopt,
                                .inferredTask = std::nullopt};
  return scope;
}

bool EntryScope::operator==(const EntryScope& o) const {
  return kinds == o.kinds && fieldEquals(appBundleIds, o.appBundleIds) && fieldEquals(locale, o.locale) &&
         fieldEquals(projectTag, o.projectTag) && fieldEquals(windowTitlePattern, o.windowTitlePattern) &&
         inferredTask == o.inferredTask;
}

void to_json(nlohmann::json& j, ScopeKind kind) { j = kScopeKindTable.raw(kind); }

void from_json(const nlohmann::json& j, ScopeKind& kind) { kind = rawValueFromJson(j, kScopeKindTable, "ScopeKind"); }

void to_json(nlohmann::json& j, const InferredTaskMatcher& m) {
  j = nlohmann::json::object();
  putOptional(j, "projectTagEquals", m.projectTagEquals);
  putOptional(j, "taskTypeIn", m.taskTypeIn);
  putOptional(j, "maxAgeDays", m.maxAgeDays);
}

void from_json(const nlohmann::json& j, InferredTaskMatcher& m) {
  m.projectTagEquals = optionalField<std::string>(j, "projectTagEquals");
  m.taskTypeIn = optionalField<std::vector<std::string>>(j, "taskTypeIn");
  m.maxAgeDays = optionalField<int64_t>(j, "maxAgeDays");
}

void to_json(nlohmann::json& j, const EntryScope& s) {
  std::vector<std::string> kinds;
  for (const ScopeKind kind : s.kinds) kinds.emplace_back(kScopeKindTable.raw(kind));
  std::sort(kinds.begin(), kinds.end());
  j = {{"kinds", kinds}};
  putOptional(j, "appBundleIds", s.appBundleIds);
  putOptional(j, "locale", s.locale);
  putOptional(j, "projectTag", s.projectTag);
  putOptional(j, "windowTitlePattern", s.windowTitlePattern);
  putOptional(j, "inferredTask", s.inferredTask);
}

void from_json(const nlohmann::json& j, EntryScope& s) {
  const auto kinds = requiredField<std::vector<ScopeKind>>(j, "kinds");
  s.kinds = std::set<ScopeKind>(kinds.begin(), kinds.end());
  s.appBundleIds = optionalField<std::vector<std::string>>(j, "appBundleIds");
  s.locale = optionalField<std::string>(j, "locale");
  s.projectTag = optionalField<std::string>(j, "projectTag");
  s.windowTitlePattern = optionalField<std::string>(j, "windowTitlePattern");
  s.inferredTask = optionalField<InferredTaskMatcher>(j, "inferredTask");
}

}  // namespace parlix
