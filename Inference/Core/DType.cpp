// Names of the stored element types.
#include "Inference/Core/DType.h"

#include <array>
#include <utility>

namespace parlix::inference {
namespace {
constexpr std::array<std::pair<std::string_view, DType>, 13> kNames{{
    {"F32", DType::f32}, {"F16", DType::f16}, {"BF16", DType::bf16}, {"F64", DType::f64},
    {"I8", DType::i8}, {"U8", DType::u8}, {"I16", DType::i16}, {"U16", DType::u16},
    {"I32", DType::i32}, {"U32", DType::u32}, {"I64", DType::i64}, {"U64", DType::u64},
    {"BOOL", DType::boolean},
}};
}  // namespace

std::optional<DType> dtypeFromSafetensors(std::string_view name) {
  for (const auto& [text, type] : kNames)
    if (text == name) return type;
  return std::nullopt;
}

std::string_view dtypeName(DType t) {
  for (const auto& [text, type] : kNames)
    if (type == t) return text;
  return "?";
}

}  // namespace parlix::inference
