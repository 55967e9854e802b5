// JSON of the profile snapshot.
#include "Shared/Memory/MemoryProfileSnapshot.h"

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"

namespace parlix {

void to_json(nlohmann::json& j, const MemoryProfileSnapshot& s) {
  j = {{"draft", s.draft}};
  putOptional(j, "aboutMe", s.aboutMe);
  putOptional(j, "myStyle", s.myStyle);
}

void from_json(const nlohmann::json& j, MemoryProfileSnapshot& s) {
  s = MemoryProfileSnapshot{};
  s.aboutMe = optionalField<MemoryProfileAboutMe>(j, "aboutMe");
  s.myStyle = optionalField<MemoryProfileMyStyle>(j, "myStyle");
  s.draft = requiredField<MemoryProfileDraft>(j, "draft");
}

}  // namespace parlix
