// One table per enumeration mapping each case to its raw (wire) string.
//
//   inline constexpr EnumTable<Scenario, 2> kScenarioTable{{{
//       {Scenario::mail, "mail"}, {Scenario::code, "code"}}}};
//   kScenarioTable.raw(Scenario::mail) == "mail";  kScenarioTable.parse("x") == std::nullopt
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace parlix {

template <class E, std::size_t N>
struct EnumTable {
  std::array<std::pair<E, std::string_view>, N> entries;

  constexpr std::string_view raw(E value) const {
    for (const auto& [e, name] : entries) {
      if (e == value) return name;
    }
    return {};
  }
  // Every case, in table order.
  constexpr std::array<E, N> cases() const {
    std::array<E, N> all{};
    for (std::size_t i = 0; i < N; ++i) all[i] = entries[i].first;
    return all;
  }
  // Exact, case-sensitive match; nullopt for any other text.
  constexpr std::optional<E> parse(std::string_view text) const {
    for (const auto& [e, name] : entries) {
      if (name == text) return e;
    }
    return std::nullopt;
  }
};

}  // namespace parlix
