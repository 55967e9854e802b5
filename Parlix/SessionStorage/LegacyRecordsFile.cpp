// Fingerprint, encoding detection and array splitting of the legacy records file.
#include "Parlix/SessionStorage/LegacyRecordsFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>

#include "Shared/Foundation/SharedError.h"

namespace parlix {
namespace {

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

uint32_t unit(std::string_view data, std::size_t at, int width, bool bigEndian) {
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) {
    const auto byte = static_cast<uint8_t>(data[at + (bigEndian ? i : width - 1 - i)]);
    value = (value << 8) | byte;
  }
  return value;
}

std::optional<std::string> decodeUtf32(std::string_view data, bool bigEndian, std::size_t skip) {
  if ((data.size() - skip) % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = skip; i < data.size(); i += 4) {
    const uint32_t c = unit(data, i, 4, bigEndian);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    appendUtf8(out, c);
  }
  return out;
}

std::optional<std::string> decodeUtf16(std::string_view data, bool bigEndian, std::size_t skip) {
  if ((data.size() - skip) % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = skip; i < data.size(); i += 2) {
    uint32_t c = unit(data, i, 2, bigEndian);
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 2 >= data.size()) return std::nullopt;
      const uint32_t low = unit(data, i + 2, 2, bigEndian);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    appendUtf8(out, c);
  }
  return out;
}

[[noreturn]] void invalidArray() { throw SharedError::decodingFailed("Invalid session records JSON array"); }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string LegacyRecordsFile::fingerprint(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot read the attributes of " + file.string());
  }
  const double mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, mtime);
  std::string mtimeText(text, ec == std::errc() ? end : text);
  if (mtimeText.find_first_of(".e") == std::string::npos) mtimeText += ".0";
  return "size=" + std::to_string(static_cast<long long>(st.st_size)) + " mtime=" + mtimeText;
}

std::string LegacyRecordsFile::normalizedToUTF8(std::string_view data) {
  if (data.size() < 4) return std::string(data);
  const auto b = [&](std::size_t i) { return static_cast<uint8_t>(data[i]); };
  std::optional<std::string> decoded;
  if (b(0) == 0x00 && b(1) == 0x00 && b(2) == 0xFE && b(3) == 0xFF) {
    decoded = decodeUtf32(data, true, 4);
  } else if (b(0) == 0xFF && b(1) == 0xFE && b(2) == 0x00 && b(3) == 0x00) {
    decoded = decodeUtf32(data, false, 4);
  } else if (b(0) == 0x00 && b(1) == 0x00 && b(2) == 0x00) {
    decoded = decodeUtf32(data, true, 0);
  } else if (b(1) == 0x00 && b(2) == 0x00 && b(3) == 0x00) {
    decoded = decodeUtf32(data, false, 0);
  } else if (b(0) == 0xFE && b(1) == 0xFF) {
    decoded = decodeUtf16(data, true, 2);
  } else if (b(0) == 0xFF && b(1) == 0xFE) {
    decoded = decodeUtf16(data, false, 2);
  } else if (b(0) == 0x00 && b(2) == 0x00) {
    decoded = decodeUtf16(data, true, 0);
  } else if (b(1) == 0x00 && b(3) == 0x00) {
    decoded = decodeUtf16(data, false, 0);
  } else {
    return std::string(data);
  }
  return decoded ? std::move(*decoded) : std::string(data);
}

std::vector<std::pair<std::size_t, std::size_t>> LegacyRecordsFile::splitSessionRecordsArray(std::string_view data) {
  std::size_t i = 0;
  if (data.size() >= 3 && static_cast<uint8_t>(data[0]) == 0xEF && static_cast<uint8_t>(data[1]) == 0xBB &&
      static_cast<uint8_t>(data[2]) == 0xBF) {
    i = 3;
  }
  const auto skipSpace = [&] {
    while (i < data.size() && isSpace(data[i])) ++i;
  };
  skipSpace();
  if (i >= data.size() || data[i] != '[') invalidArray();
  ++i;
  skipSpace();
  std::vector<std::pair<std::size_t, std::size_t>> elements;
  if (i < data.size() && data[i] == ']') {
    ++i;
  } else {
    while (true) {
      if (i >= data.size() || data[i] != '{') invalidArray();
      const std::size_t begin = i;
      int depth = 0;
      while (true) {
        if (i >= data.size()) invalidArray();
        const char c = data[i];
        if (c == '"') {
          // A string ends at a quote preceded by an even number of backslashes.
          ++i;
          while (true) {
            if (i >= data.size()) invalidArray();
            if (data[i] == '"') {
              std::size_t backslashes = 0;
              while (backslashes < i - begin && data[i - 1 - backslashes] == '\\') ++backslashes;
              if (backslashes % 2 == 0) break;
            }
            ++i;
          }
        } else if (c == '{') {
          ++depth;
        } else if (c == '}') {
          if (--depth == 0) {
            ++i;
            break;
          }
        }
        ++i;
      }
      elements.emplace_back(begin, i);
      skipSpace();
      if (i < data.size() && data[i] == ',') {
        ++i;
        skipSpace();
        continue;
      }
      if (i < data.size() && data[i] == ']') {
        ++i;
        break;
      }
      invalidArray();
    }
  }
  skipSpace();
  if (i != data.size()) invalidArray();
  return elements;
}

}  // namespace parlix
