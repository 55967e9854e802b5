// Language tables of ASRLanguageMapper.
#include "Shared/ASR/ASRLanguageMapper.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

// Supported two-letter codes with their three-letter code. Tagalog maps to Filipino.
constexpr std::pair<std::string_view, std::string_view> kCodes[] = {
    {"en", "eng"}, {"zh", "zho"}, {"ja", "jpn"}, {"ko", "kor"}, {"fr", "fra"}, {"de", "deu"}, {"es", "spa"},
    {"it", "ita"}, {"pt", "por"}, {"ru", "rus"}, {"pl", "pol"}, {"nl", "nld"}, {"uk", "ukr"}, {"sv", "swe"},
    {"da", "dan"}, {"no", "nor"}, {"fi", "fin"}, {"cs", "ces"}, {"hu", "hun"}, {"ro", "ron"}, {"el", "ell"},
    {"bg", "bul"}, {"sk", "slk"}, {"hr", "hrv"}, {"sl", "slv"}, {"sr", "srp"}, {"ar", "ara"}, {"he", "heb"},
    {"tr", "tur"}, {"fa", "fas"}, {"hi", "hin"}, {"bn", "ben"}, {"ta", "tam"}, {"te", "tel"}, {"mr", "mar"},
    {"gu", "guj"}, {"ur", "urd"}, {"th", "tha"}, {"vi", "vie"}, {"id", "ind"}, {"ms", "msa"}, {"tl", "fil"},
    {"sw", "swa"}, {"af", "afr"}, {"ca", "cat"}, {"eu", "eus"}, {"gl", "glg"}, {"cy", "cym"}, {"is", "isl"},
    {"lt", "lit"}, {"lv", "lav"}, {"et", "est"},
};

// Whole tags consulted before the table for the three-letter form.
constexpr std::pair<std::string_view, std::string_view> kChineseRegions[] = {
    {"zh-hk", "yue"}, {"zh-mo", "yue"}, {"zh-cn", "zho"}, {"zh-sg", "zho"}, {"zh-hans", "zho"}, {"zh-hant", "zho"},
};

template <std::size_t N>
std::optional<std::string> lookup(const std::pair<std::string_view, std::string_view> (&table)[N], std::string_view key) {
  for (const auto& [from, to] : table) {
    if (from == key) return std::string(to);
  }
  return std::nullopt;
}

// The first non-empty piece between hyphens; the whole tag when there is none.
std::string_view firstPiece(std::string_view tag) {
  const auto start = tag.find_first_not_of('-');
  if (start == std::string_view::npos) return tag;
  const auto end = tag.find('-', start);
  return tag.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

std::optional<std::string> ASRLanguageMapper::convert(const std::optional<std::string>& tag, LanguageCodeFormat format) {
  if (!tag) return std::nullopt;
  std::string normalized(UnicodeText::trimmingWhitespaceAndNewlines(*tag));
  if (normalized.empty()) return std::nullopt;
  std::replace(normalized.begin(), normalized.end(), '_', '-');
  normalized = UnicodeText::lowercased(normalized);
  switch (format) {
    case LanguageCodeFormat::bcp47: return normalized;
    case LanguageCodeFormat::iso639_1: {
      const std::string_view piece = firstPiece(normalized);
      if (lookup(kCodes, piece)) return std::string(piece);
      return std::nullopt;
    }
    case LanguageCodeFormat::iso639_3:
      if (auto region = lookup(kChineseRegions, normalized)) return region;
      return lookup(kCodes, firstPiece(normalized));
  }
  return std::nullopt;
}

}  // namespace parlix
