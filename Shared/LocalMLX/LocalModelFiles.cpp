// Bounded file reads and the safetensors header check.
#include "Shared/LocalMLX/LocalModelFiles.h"

#include <array>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace parlix {
namespace {

std::optional<int64_t> nonNegativeInteger(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return v.get<int64_t>();
  return std::nullopt;
}

// The end of the data the header describes; nullopt for a malformed header.
std::optional<int64_t> dataEnd(const nlohmann::json& header) {
  if (!header.is_object()) return std::nullopt;
  int64_t end = 0;
  for (const auto& [name, entry] : header.items()) {
    if (name == "__metadata__") continue;
    if (!entry.is_object()) return std::nullopt;
    const auto dtype = entry.find("dtype");
    const auto shape = entry.find("shape");
    const auto offsets = entry.find("data_offsets");
    if (dtype == entry.end() || !dtype->is_string()) return std::nullopt;
    if (shape == entry.end() || !shape->is_array()) return std::nullopt;
    for (const auto& d : *shape) {
      if (!nonNegativeInteger(d)) return std::nullopt;
    }
    if (offsets == entry.end() || !offsets->is_array() || offsets->size() != 2) return std::nullopt;
    const auto begin = nonNegativeInteger((*offsets)[0]);
    const auto stop = nonNegativeInteger((*offsets)[1]);
    if (!begin || !stop || *begin > *stop) return std::nullopt;
    end = std::max(end, *stop);
  }
  return end;
}

}  // namespace

std::optional<std::string> LocalModelFiles::readSmallFile(const std::filesystem::path& path, std::size_t maxBytes) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > maxBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  // A file that grew meanwhile is still read only up to its earlier size.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::optional<int64_t> LocalModelFiles::declaredSafetensorsSize(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const auto fileSize = std::filesystem::file_size(path, ec);
  if (ec || fileSize < 8) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  unsigned char lengthBytes[8];
  if (!in.read(reinterpret_cast<char*>(lengthBytes), 8)) return std::nullopt;
  uint64_t headerLength = 0;
  for (int i = 7; i >= 0; --i) headerLength = (headerLength << 8) | lengthBytes[i];
  if (headerLength == 0 || headerLength > kMaxSafetensorsHeaderBytes || headerLength > fileSize - 8) {
    return std::nullopt;
  }
  std::string header(static_cast<std::size_t>(headerLength), '\0');
  if (!in.read(header.data(), static_cast<std::streamsize>(headerLength))) return std::nullopt;
  const auto parsed = nlohmann::json::parse(header, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  const auto end = dataEnd(parsed);
  if (!end) return std::nullopt;
  const auto prefix = static_cast<int64_t>(8 + headerLength);
  if (*end > std::numeric_limits<int64_t>::max() - prefix) return std::nullopt;
  return prefix + *end;
}

bool LocalModelFiles::isCompleteSafetensors(const std::filesystem::path& path) {
  const auto declared = declaredSafetensorsSize(path);
  if (!declared) return false;
  std::error_code ec;
  const auto actual = std::filesystem::file_size(path, ec);
  return !ec && static_cast<uint64_t>(*declared) == actual;
}

std::optional<std::string> LocalModelFiles::sha256Hex(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::array<char, 1 << 16> buffer{};
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto count = in.gcount();
    if (count > 0 && EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(count)) != 1) {
      return std::nullopt;
    }
  }
  if (in.bad()) return std::nullopt;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace parlix
