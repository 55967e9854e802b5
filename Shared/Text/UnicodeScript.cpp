// Script categories by code-point ranges, and their shares in a text.
#include "Shared/Text/UnicodeScript.h"

#include <algorithm>
#include <array>
#include <utility>

#include <unicode/uchar.h>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

using C = UnicodeScript::Category;

constexpr EnumTable<C, 9> kCategoryTable{{{{C::cjk, "cjk"},
                                            {C::arabic, "arabic"},
                                            {C::hebrew, "hebrew"},
                                            {C::indic, "indic"},
                                            {C::sea, "sea"},
                                            {C::latin, "latin"},
                                            {C::cyrillic, "cyrillic"},
                                            {C::greek, "greek"},
                                            {C::other, "other"}}}};

struct Range {
  char32_t low, high;
  C category;
};

constexpr Range kRanges[] = {
    {0x4E00, 0x9FFF, C::cjk},      {0x3400, 0x4DBF, C::cjk},      {0x20000, 0x2A6DF, C::cjk},
    {0x2A700, 0x2B81F, C::cjk},    {0xF900, 0xFAFF, C::cjk},      {0x3040, 0x30FF, C::cjk},
    {0xAC00, 0xD7AF, C::cjk},      {0x0600, 0x06FF, C::arabic},   {0x0750, 0x077F, C::arabic},
    {0x08A0, 0x08FF, C::arabic},   {0xFB50, 0xFDFF, C::arabic},   {0xFE70, 0xFEFF, C::arabic},
    {0x0590, 0x05FF, C::hebrew},   {0xFB1D, 0xFB4F, C::hebrew},   {0x0900, 0x0DFF, C::indic},
    {0x0E00, 0x0FFF, C::sea},      {0x1000, 0x109F, C::sea},      {0x1780, 0x17FF, C::sea},
    {0x0041, 0x005A, C::latin},    {0x0061, 0x007A, C::latin},    {0x00C0, 0x024F, C::latin},
    {0x1E00, 0x1EFF, C::latin},    {0x0400, 0x052F, C::cyrillic}, {0x0370, 0x03FF, C::greek},
    {0x1F00, 0x1FFF, C::greek},
};

constexpr std::size_t kCategoryCount = 9;

}  // namespace

std::string_view UnicodeScript::rawValue(Category category) { return kCategoryTable.raw(category); }

std::optional<UnicodeScript::Category> UnicodeScript::category(std::string_view rawValue) {
  return kCategoryTable.parse(rawValue);
}

UnicodeScript::Category UnicodeScript::category(char32_t scalar) {
  for (const Range& r : kRanges) {
    if (scalar >= r.low && scalar <= r.high) return r.category;
  }
  return C::other;
}

bool UnicodeScript::isSingleTokenPerChar(char32_t scalar) {
  switch (category(scalar)) {
    case C::cjk:
    case C::arabic:
    case C::hebrew:
    case C::indic:
    case C::sea:
      return true;
    default:
      return false;
  }
}

std::vector<UnicodeScript::Share> UnicodeScript::dominantScripts(std::string_view text, std::size_t topK) {
  std::array<std::size_t, kCategoryCount> counts{};
  std::size_t total = 0;
  for (char32_t c : UnicodeText::scalars(text)) {
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) continue;
    ++counts[static_cast<std::size_t>(category(c))];
    ++total;
  }
  std::vector<Share> shares;
  if (total == 0 || topK == 0) return shares;
  for (std::size_t i = 0; i < kCategoryCount; ++i) {
    if (counts[i] > 0) {
      shares.push_back({static_cast<Category>(i), static_cast<double>(counts[i]) / static_cast<double>(total)});
    }
  }
  std::stable_sort(shares.begin(), shares.end(), [](const Share& a, const Share& b) { return a.share > b.share; });
  if (shares.size() > topK) shares.resize(topK);
  return shares;
}

}  // namespace parlix
