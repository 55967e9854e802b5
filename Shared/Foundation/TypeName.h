// The unqualified name of a type, for error messages ("AsrResult", "vector<AsrResult>").
#pragma once

#include <string>
#include <string_view>

namespace parlix {

namespace type_name_detail {
// Strips namespace qualifiers from every name in a demangled type text.
std::string unqualified(std::string_view demangled);
}  // namespace type_name_detail

template <class T>
std::string typeName() {
  std::string_view pretty = __PRETTY_FUNCTION__;  // "... typeName() [with T = parlix::X; ...]"
  const auto begin = pretty.find("T = ") + 4;
  const auto end = pretty.find_first_of(";]", begin);
  return type_name_detail::unqualified(pretty.substr(begin, end - begin));
}

}  // namespace parlix
