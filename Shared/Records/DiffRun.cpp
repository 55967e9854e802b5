// Character diff: common prefix and suffix, then a bounded longest-common-subsequence walk.
#include "Shared/Records/DiffRun.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"
#include "Shared/Records/RecordCoding.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

struct Character {
  std::string text;
  std::string key;  // normal form C: equal keys are canonically equivalent characters
};

std::vector<Character> splitCharacters(std::string_view text) {
  std::vector<Character> out;
  for (std::string_view c : UnicodeText::characters(text)) out.push_back({std::string(c), UnicodeText::nfc(c)});
  return out;
}

// Appends to the last run when the kind matches; never starts a run with empty text.
void emit(std::vector<DiffRun>& runs, DiffRun::Kind kind, const std::string& text) {
  if (text.empty()) return;
  if (!runs.empty() && runs.back().kind == kind) {
    runs.back().text += text;
  } else {
    runs.push_back({kind, text});
  }
}

std::string join(const std::vector<Character>& chars, std::size_t begin, std::size_t end) {
  std::string out;
  for (std::size_t i = begin; i < end; ++i) out += chars[i].text;
  return out;
}

void diffMiddle(const std::vector<Character>& a, std::size_t aBegin, std::size_t aEnd,
                const std::vector<Character>& b, std::size_t bBegin, std::size_t bEnd, std::vector<DiffRun>& runs) {
  const std::size_t x = aEnd - aBegin;
  const std::size_t y = bEnd - bBegin;
  if (x == 0 && y == 0) return;
  if (x == 0) return emit(runs, DiffRun::Kind::insert, join(b, bBegin, bEnd));
  if (y == 0) return emit(runs, DiffRun::Kind::delete_, join(a, aBegin, aEnd));
  if (static_cast<uint64_t>(x) * static_cast<uint64_t>(y) > static_cast<uint64_t>(DiffRun::kMaxCompareCells)) {
    emit(runs, DiffRun::Kind::delete_, join(a, aBegin, aEnd));
    emit(runs, DiffRun::Kind::insert, join(b, bBegin, bEnd));
    return;
  }
  const std::size_t width = y + 1;
  std::vector<uint32_t> table((x + 1) * width, 0);
  auto at = [&](std::size_t i, std::size_t j) -> uint32_t& { return table[i * width + j]; };
  for (std::size_t i = x; i-- > 0;) {
    for (std::size_t j = y; j-- > 0;) {
      at(i, j) = a[aBegin + i].key == b[bBegin + j].key ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  std::size_t i = 0, j = 0;
  while (i < x && j < y) {
    if (a[aBegin + i].key == b[bBegin + j].key) {
      emit(runs, DiffRun::Kind::equal, a[aBegin + i].text);
      ++i;
      ++j;
    } else if (at(i + 1, j) < at(i, j + 1)) {
      emit(runs, DiffRun::Kind::insert, b[bBegin + j].text);
      ++j;
    } else {
      emit(runs, DiffRun::Kind::delete_, a[aBegin + i].text);
      ++i;
    }
  }
  for (; i < x; ++i) emit(runs, DiffRun::Kind::delete_, a[aBegin + i].text);
  for (; j < y; ++j) emit(runs, DiffRun::Kind::insert, b[bBegin + j].text);
}

}  // namespace

bool DiffRun::operator==(const DiffRun& other) const {
  return kind == other.kind && record_equality::fieldEquals(text, other.text);
}

std::vector<DiffRun> DiffRun::diff(std::string_view from, std::string_view to) {
  if (UnicodeText::canonicallyEqual(from, to)) {
    if (from.empty()) return {};
    return {{Kind::equal, std::string(from)}};
  }
  const auto a = splitCharacters(from);
  const auto b = splitCharacters(to);
  const std::size_t n = a.size(), m = b.size();
  std::size_t p = 0;
  while (p < n && p < m && a[p].key == b[p].key) ++p;
  std::size_t s = 0;
  while (p + s < n && p + s < m && a[n - 1 - s].key == b[m - 1 - s].key) ++s;

  // emit() merges neighbours of one kind and skips empty texts, which is the compaction.
  std::vector<DiffRun> runs;
  emit(runs, Kind::equal, join(a, 0, p));
  diffMiddle(a, p, n - s, b, p, m - s, runs);
  emit(runs, Kind::equal, join(a, n - s, n));
  return runs;
}

void to_json(nlohmann::json& j, const DiffRun& run) {
  j = {{"kind", kDiffRunKindTable.raw(run.kind)}, {"text", run.text}};
}

void from_json(const nlohmann::json& j, DiffRun& run) {
  run.kind = requiredRawValue(j, "kind", kDiffRunKindTable);
  run.text = requiredField<std::string>(j, "text");
}

}  // namespace parlix
