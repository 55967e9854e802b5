// Where the maker's cloud lives: one host, fixed when the program is built.
#pragma once

#include <string>
#include <string_view>

namespace parlix {

inline constexpr std::string_view kParlixCloudHost = PARLIX_CLOUD_HOST;

// The secure base address of the cloud's API, without a path.
inline std::string defaultParlixCloudBaseURL() { return "https://" + std::string(kParlixCloudHost); }

}  // namespace parlix
