// tokenizer.json parsing, pre-tokenisation, BPE merging and decoding.
#include "Inference/Tokenizer/BpeTokenizer.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <queue>
#include <sstream>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include "Inference/Core/InferenceError.h"

namespace parlix::inference {
namespace {

using nlohmann::json;

constexpr size_t kCacheLimit = 16384;
constexpr std::string_view kMetaspace = "\xE2\x96\x81";  // U+2581

// The byte ↔ character table of byte-level BPE: printable bytes stand for themselves,
// the others for U+0100 onwards, so every byte sequence is printable text.
struct ByteTable {
  std::array<std::string, 256> byteToChar;
  std::unordered_map<uint32_t, uint8_t> charToByte;
  ByteTable() {
    int next = 0;
    for (int b = 0; b < 256; ++b) {
      const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
      const uint32_t cp = printable ? uint32_t(b) : uint32_t(256 + next++);
      std::string s;
      if (cp < 0x80) {
        s.push_back(char(cp));
      } else {
        s.push_back(char(0xc0 | (cp >> 6)));
        s.push_back(char(0x80 | (cp & 0x3f)));
      }
      byteToChar[size_t(b)] = s;
      charToByte[cp] = uint8_t(b);
    }
  }
};

const ByteTable& byteTable() {
  static const ByteTable table;
  return table;
}

// Splits UTF-8 text into characters (text is valid UTF-8).
std::vector<std::string_view> utf8Chars(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i + 1;
    while (j < s.size() && (static_cast<unsigned char>(s[j]) & 0xc0) == 0x80) ++j;
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

uint32_t decodeCodepoint(std::string_view c) {
  const auto b0 = static_cast<unsigned char>(c[0]);
  if (c.size() == 1) return b0;
  uint32_t cp = b0 & (0xff >> (c.size() + 1));
  for (size_t i = 1; i < c.size(); ++i) cp = (cp << 6) | (static_cast<unsigned char>(c[i]) & 0x3f);
  return cp;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

std::string requireString(const json& j, const char* key, std::string_view where) {
  if (!j.contains(key) || !j[key].is_string())
    throw InferenceError(std::string(where) + ": field " + key + " missing or not a string");
  return j[key].get<std::string>();
}

// A Replace/Split pattern: {"String": "..."} or {"Regex": "..."}.
std::pair<std::string, bool> patternOf(const json& j, std::string_view where) {
  if (j.is_object() && j.contains("String") && j["String"].is_string()) return {j["String"].get<std::string>(), true};
  if (j.is_object() && j.contains("Regex") && j["Regex"].is_string()) return {j["Regex"].get<std::string>(), false};
  throw InferenceError(std::string(where) + ": pattern must be a String or Regex");
}

}  // namespace

// ---- normalizers ----

struct BpeTokenizer::Normalizer {
  enum class Kind { nfc, nfkc, nfd, nfkd, prepend, replace, lowercase } kind;
  std::string a, b;
  std::unique_ptr<Pcre2Regex> regex;

  std::string apply(std::string s) const {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* form = nullptr;
    switch (kind) {
      case Kind::nfc: form = icu::Normalizer2::getNFCInstance(status); break;
      case Kind::nfkc: form = icu::Normalizer2::getNFKCInstance(status); break;
      case Kind::nfd: form = icu::Normalizer2::getNFDInstance(status); break;
      case Kind::nfkd: form = icu::Normalizer2::getNFKDInstance(status); break;
      case Kind::prepend: return s.empty() ? s : a + s;
      case Kind::lowercase: {
        std::string out;
        icu::UnicodeString::fromUTF8(s).toLower().toUTF8String(out);
        return out;
      }
      case Kind::replace: {
        if (!regex) {
          replaceAll(s, a, b);
          return s;
        }
        std::string out;
        size_t last = 0;
        regex->forEachMatch(s, [&](size_t begin, size_t end) {
          out.append(s, last, begin - last);
          out.append(b);
          last = end;
        });
        out.append(s, last);
        return out;
      }
    }
    if (U_FAILURE(status) || !form) return s;
    std::string out;
    form->normalize(icu::UnicodeString::fromUTF8(s), status).toUTF8String(out);
    return U_FAILURE(status) ? s : out;
  }
};

// ---- pre-tokenizers ----

struct BpeTokenizer::PreTokenizer {
  enum class Kind { split, byteLevel, metaspace, whitespaceSplit } kind;
  std::unique_ptr<Pcre2Regex> regex;
  enum class Behavior { isolated, removed, mergedWithPrevious, mergedWithNext } behavior = Behavior::isolated;
  bool addPrefixSpace = false;
  bool useRegex = false;
  std::string replacement;
  enum class Prepend { always, first, never } prepend = Prepend::always;
  bool splitMetaspace = true;

  static const Pcre2Regex& gpt2Regex() {
    static const Pcre2Regex regex(
        R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)", false);
    return regex;
  }

  // Splits text by regex matches according to behavior.
  static void splitBy(const Pcre2Regex& re, Behavior behavior, const Piece& piece, std::vector<Piece>& out) {
    std::vector<std::pair<size_t, size_t>> spans;  // (begin, end, isMatch) flattened below
    std::vector<bool> isMatch;
    size_t last = 0;
    re.forEachMatch(piece.text, [&](size_t begin, size_t end) {
      if (begin > last) {
        spans.emplace_back(last, begin);
        isMatch.push_back(false);
      }
      spans.emplace_back(begin, end);
      isMatch.push_back(true);
      last = end;
    });
    if (last < piece.text.size()) {
      spans.emplace_back(last, piece.text.size());
      isMatch.push_back(false);
    }
    std::string carry;
    for (size_t i = 0; i < spans.size(); ++i) {
      std::string part = piece.text.substr(spans[i].first, spans[i].second - spans[i].first);
      switch (behavior) {
        case Behavior::isolated:
          out.push_back({std::move(part), piece.byteMapped});
          break;
        case Behavior::removed:
          if (!isMatch[i]) out.push_back({std::move(part), piece.byteMapped});
          break;
        case Behavior::mergedWithPrevious:
          if (isMatch[i] && !out.empty() && i > 0) out.back().text += part;
          else out.push_back({std::move(part), piece.byteMapped});
          break;
        case Behavior::mergedWithNext:
          if (isMatch[i]) {
            carry += part;
          } else {
            out.push_back({carry + part, piece.byteMapped});
            carry.clear();
          }
          break;
      }
    }
    if (!carry.empty()) out.push_back({std::move(carry), piece.byteMapped});
  }

  void apply(std::vector<Piece>& pieces) const {
    std::vector<Piece> out;
    for (size_t index = 0; index < pieces.size(); ++index) {
      Piece& piece = pieces[index];
      switch (kind) {
        case Kind::split:
          splitBy(*regex, behavior, piece, out);
          break;
        case Kind::whitespaceSplit: {
          static const Pcre2Regex ws(R"(\s+)", false);
          splitBy(ws, Behavior::removed, piece, out);
          break;
        }
        case Kind::byteLevel: {
          std::string text = piece.text;
          if (addPrefixSpace && !text.starts_with(' ')) text.insert(0, " ");
          std::vector<Piece> parts;
          if (useRegex) splitBy(gpt2Regex(), Behavior::isolated, {text, false}, parts);
          else parts.push_back({text, false});
          for (auto& part : parts) {
            std::string mapped;
            for (unsigned char c : part.text) mapped += byteTable().byteToChar[c];
            out.push_back({std::move(mapped), true});
          }
          break;
        }
        case Kind::metaspace: {
          std::string text = piece.text;
          replaceAll(text, " ", replacement);
          const bool prependHere = prepend == Prepend::always || (prepend == Prepend::first && index == 0);
          if (prependHere && !text.starts_with(replacement)) text.insert(0, replacement);
          if (!splitMetaspace) {
            out.push_back({std::move(text), piece.byteMapped});
            break;
          }
          // Each replacement starts a new piece and stays with the word after it.
          size_t start = 0;
          for (size_t pos = text.find(replacement, 1); pos != std::string::npos;
               pos = text.find(replacement, pos + replacement.size())) {
            out.push_back({text.substr(start, pos - start), piece.byteMapped});
            start = pos;
          }
          out.push_back({text.substr(start), piece.byteMapped});
          break;
        }
      }
    }
    pieces = std::move(out);
  }
};

// ---- decoder steps ----

struct BpeTokenizer::DecoderStep {
  enum class Kind { byteLevel, replace, byteFallback, fuse, strip, metaspace } kind;
  std::string a, b;
  int start = 0, stop = 0;
  bool prependSpace = true;

  void apply(std::vector<std::string>& tokens) const {
    switch (kind) {
      case Kind::byteLevel:
        for (auto& t : tokens) {
          std::string bytes;
          for (std::string_view c : utf8Chars(t)) {
            const auto it = byteTable().charToByte.find(decodeCodepoint(c));
            if (it != byteTable().charToByte.end()) bytes.push_back(char(it->second));
            else bytes.append(c);
          }
          t = std::move(bytes);
        }
        break;
      case Kind::replace:
        for (auto& t : tokens) replaceAll(t, a, b);
        break;
      case Kind::byteFallback:
        for (auto& t : tokens) {
          if (t.size() == 6 && t.starts_with("<0x") && t.back() == '>') {
            const auto hex = t.substr(3, 2);
            if (std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
              t = std::string(1, char(std::stoi(hex, nullptr, 16)));
          }
        }
        break;
      case Kind::fuse: {
        std::string all;
        for (const auto& t : tokens) all += t;
        tokens.assign(1, std::move(all));
        break;
      }
      case Kind::strip:
        for (auto& t : tokens) {
          for (int i = 0; i < start && t.starts_with(a); ++i) t.erase(0, a.size());
          for (int i = 0; i < stop && t.ends_with(a); ++i) t.erase(t.size() - a.size());
        }
        break;
      case Kind::metaspace:
        for (size_t i = 0; i < tokens.size(); ++i) {
          replaceAll(tokens[i], a, " ");
          if (i == 0 && prependSpace && tokens[i].starts_with(' ')) tokens[i].erase(0, 1);
        }
        break;
    }
  }
};

namespace {

using Normalizers = std::vector<std::unique_ptr<BpeTokenizer::Normalizer>>;
using PreTokenizers = std::vector<std::unique_ptr<BpeTokenizer::PreTokenizer>>;
using Decoders = std::vector<std::unique_ptr<BpeTokenizer::DecoderStep>>;

void parseNormalizer(const json& j, Normalizers& out) {
  if (j.is_null()) return;
  const std::string type = requireString(j, "type", "normalizer");
  using K = BpeTokenizer::Normalizer::Kind;
  auto add = [&](K kind) {
    auto n = std::make_unique<BpeTokenizer::Normalizer>();
    n->kind = kind;
    out.push_back(std::move(n));
    return out.back().get();
  };
  if (type == "Sequence") {
    for (const auto& n : j.value("normalizers", json::array())) parseNormalizer(n, out);
  } else if (type == "NFC") {
    add(K::nfc);
  } else if (type == "NFKC") {
    add(K::nfkc);
  } else if (type == "NFD") {
    add(K::nfd);
  } else if (type == "NFKD") {
    add(K::nfkd);
  } else if (type == "Lowercase") {
    add(K::lowercase);
  } else if (type == "Prepend") {
    add(K::prepend)->a = requireString(j, "prepend", "Prepend normalizer");
  } else if (type == "Replace") {
    auto* n = add(K::replace);
    auto [pattern, literal] = patternOf(j.value("pattern", json()), "Replace normalizer");
    n->a = pattern;
    n->b = requireString(j, "content", "Replace normalizer");
    if (!literal) n->regex = std::make_unique<Pcre2Regex>(pattern, false);
  } else {
    throw InferenceError("unsupported normalizer " + type);
  }
}

void parsePreTokenizer(const json& j, PreTokenizers& out) {
  if (j.is_null()) return;
  const std::string type = requireString(j, "type", "pre_tokenizer");
  using P = BpeTokenizer::PreTokenizer;
  auto p = std::make_unique<P>();
  if (type == "Sequence") {
    for (const auto& n : j.value("pretokenizers", json::array())) parsePreTokenizer(n, out);
    return;
  } else if (type == "Split") {
    if (j.value("invert", false)) throw InferenceError("unsupported Split pre_tokenizer with invert");
    auto [pattern, literal] = patternOf(j.value("pattern", json()), "Split pre_tokenizer");
    p->kind = P::Kind::split;
    p->regex = std::make_unique<Pcre2Regex>(pattern, literal);
    const std::string behavior = j.value("behavior", "Isolated");
    if (behavior == "Isolated") p->behavior = P::Behavior::isolated;
    else if (behavior == "Removed") p->behavior = P::Behavior::removed;
    else if (behavior == "MergedWithPrevious") p->behavior = P::Behavior::mergedWithPrevious;
    else if (behavior == "MergedWithNext") p->behavior = P::Behavior::mergedWithNext;
    else throw InferenceError("unsupported Split behavior " + behavior);
  } else if (type == "ByteLevel") {
    p->kind = P::Kind::byteLevel;
    p->addPrefixSpace = j.value("add_prefix_space", false);
    p->useRegex = j.value("use_regex", true);
  } else if (type == "Metaspace") {
    p->kind = P::Kind::metaspace;
    p->replacement = j.value("replacement", std::string(kMetaspace));
    const std::string scheme = j.value("prepend_scheme", j.value("add_prefix_space", true) ? "always" : "never");
    p->prepend = scheme == "first" ? P::Prepend::first : scheme == "never" ? P::Prepend::never : P::Prepend::always;
    p->splitMetaspace = j.value("split", true);
  } else if (type == "WhitespaceSplit") {
    p->kind = P::Kind::whitespaceSplit;
  } else {
    throw InferenceError("unsupported pre_tokenizer " + type);
  }
  out.push_back(std::move(p));
}

void parseDecoder(const json& j, Decoders& out) {
  if (j.is_null()) return;
  const std::string type = requireString(j, "type", "decoder");
  using D = BpeTokenizer::DecoderStep;
  auto d = std::make_unique<D>();
  if (type == "Sequence") {
    for (const auto& n : j.value("decoders", json::array())) parseDecoder(n, out);
    return;
  } else if (type == "ByteLevel") {
    d->kind = D::Kind::byteLevel;
  } else if (type == "Replace") {
    d->kind = D::Kind::replace;
    auto [pattern, literal] = patternOf(j.value("pattern", json()), "Replace decoder");
    if (!literal) throw InferenceError("unsupported Replace decoder with a regex");
    d->a = pattern;
    d->b = requireString(j, "content", "Replace decoder");
  } else if (type == "ByteFallback") {
    d->kind = D::Kind::byteFallback;
  } else if (type == "Fuse") {
    d->kind = D::Kind::fuse;
  } else if (type == "Strip") {
    d->kind = D::Kind::strip;
    d->a = requireString(j, "content", "Strip decoder");
    d->start = j.value("start", 0);
    d->stop = j.value("stop", 0);
  } else if (type == "Metaspace") {
    d->kind = D::Kind::metaspace;
    d->a = j.value("replacement", std::string(kMetaspace));
    const std::string scheme = j.value("prepend_scheme", j.value("add_prefix_space", true) ? "always" : "never");
    d->prependSpace = scheme != "never";
  } else {
    throw InferenceError("unsupported decoder " + type);
  }
  out.push_back(std::move(d));
}

}  // namespace

BpeTokenizer::BpeTokenizer() = default;
BpeTokenizer::~BpeTokenizer() = default;

std::unique_ptr<BpeTokenizer> BpeTokenizer::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw InferenceError("cannot read " + file.filename().string());
  std::stringstream text;
  text << in.rdbuf();
  return fromJson(text.str(), file.filename().string());
}

std::unique_ptr<BpeTokenizer> BpeTokenizer::fromJson(std::string_view text, std::string_view sourceName) {
  const std::string where(sourceName);
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) throw InferenceError(where + ": not a JSON object");
  std::unique_ptr<BpeTokenizer> t(new BpeTokenizer());
  try {
    const json& model = root.value("model", json());
    if (!model.is_object() || model.value("type", "BPE") != "BPE")
      throw InferenceError("model must be of type BPE");
    if (!model.value("continuing_subword_prefix", json()).is_null() && model["continuing_subword_prefix"] != "")
      throw InferenceError("unsupported continuing_subword_prefix");
    if (!model.value("end_of_word_suffix", json()).is_null() && model["end_of_word_suffix"] != "")
      throw InferenceError("unsupported end_of_word_suffix");
    const json& vocab = model.value("vocab", json());
    if (!vocab.is_object()) throw InferenceError("model.vocab must be an object");
    for (const auto& [token, id] : vocab.items()) {
      if (!id.is_number_integer() || id.get<int64_t>() < 0 || id.get<int64_t>() > 10'000'000)
        throw InferenceError("vocab id of " + token + " is not a valid id");
      t->vocab_[token] = id.get<int32_t>();
    }
    t->byteFallback_ = model.value("byte_fallback", false);
    t->ignoreMerges_ = model.value("ignore_merges", false);

    const json& addedTokens = root.value("added_tokens", json::array());
    if (!addedTokens.is_array()) throw InferenceError("added_tokens must be an array");
    for (const auto& a : addedTokens) {
      if (!a.is_object() || !a.contains("id") || !a["id"].is_number_integer() || a["id"].get<int64_t>() < 0 ||
          a["id"].get<int64_t>() > 10'000'000)
        throw InferenceError("added token without a valid id");
      AddedToken token{requireString(a, "content", "added token"), a["id"].get<int32_t>(), a.value("special", false),
                       a.value("lstrip", false), a.value("rstrip", false)};
      if (token.content.empty()) throw InferenceError("added token with empty content");
      t->added_.push_back(token);
    }
    // Longest first, so "<|im_start|>" wins over any token that is its prefix.
    std::stable_sort(t->added_.begin(), t->added_.end(),
                     [](const AddedToken& a, const AddedToken& b) { return a.content.size() > b.content.size(); });

    int32_t maxId = -1;
    for (const auto& [token, id] : t->vocab_) maxId = std::max(maxId, id);
    for (const auto& a : t->added_) maxId = std::max(maxId, a.id);
    t->idToToken_.resize(size_t(maxId + 1));
    t->special_.assign(size_t(maxId + 1), false);
    for (const auto& [token, id] : t->vocab_) t->idToToken_[size_t(id)] = token;
    for (const auto& a : t->added_) {
      t->idToToken_[size_t(a.id)] = a.content;
      t->special_[size_t(a.id)] = a.special;
    }

    if (model.contains("unk_token") && model["unk_token"].is_string()) {
      const auto it = t->vocab_.find(model["unk_token"].get<std::string>());
      if (it != t->vocab_.end()) t->unkId_ = it->second;
    }

    const json& merges = model.value("merges", json::array());
    if (!merges.is_array()) throw InferenceError("model.merges must be an array");
    int32_t rank = 0;
    for (const auto& m : merges) {
      std::string left, right;
      if (m.is_string()) {
        const std::string s = m.get<std::string>();
        const size_t space = s.find(' ', 1);
        if (space == std::string::npos) throw InferenceError("merge \"" + s + "\" is not two tokens");
        left = s.substr(0, space);
        right = s.substr(space + 1);
      } else if (m.is_array() && m.size() == 2 && m[0].is_string() && m[1].is_string()) {
        left = m[0].get<std::string>();
        right = m[1].get<std::string>();
      } else {
        throw InferenceError("merge entry is neither \"a b\" nor [a, b]");
      }
      const auto l = t->vocab_.find(left), r = t->vocab_.find(right), merged = t->vocab_.find(left + right);
      if (l == t->vocab_.end() || r == t->vocab_.end() || merged == t->vocab_.end())
        throw InferenceError("merge \"" + left + " " + right + "\" uses a token outside the vocabulary");
      const uint64_t key = (uint64_t(uint32_t(l->second)) << 32) | uint32_t(r->second);
      t->merges_.emplace(key, std::make_pair(rank++, merged->second));
    }

    parseNormalizer(root.value("normalizer", json()), t->normalizers_);
    parsePreTokenizer(root.value("pre_tokenizer", json()), t->preTokenizers_);
    parseDecoder(root.value("decoder", json()), t->decoders_);
  } catch (const InferenceError& e) {
    throw InferenceError(where + ": " + e.what());
  } catch (const json::exception& e) {
    throw InferenceError(where + ": " + e.what());
  }
  return t;
}

std::vector<int32_t> BpeTokenizer::encode(std::string_view rawText) const {
  const std::string text = sanitizeUtf8(rawText);
  std::vector<int32_t> out;
  size_t segmentStart = 0;
  size_t i = 0;
  while (i < text.size()) {
    const AddedToken* found = nullptr;
    for (const auto& a : added_) {
      if (text.compare(i, a.content.size(), a.content) == 0) {
        found = &a;
        break;
      }
    }
    if (!found) {
      ++i;
      continue;
    }
    size_t segmentEnd = i;
    if (found->lstrip)
      while (segmentEnd > segmentStart && std::isspace(static_cast<unsigned char>(text[segmentEnd - 1]))) --segmentEnd;
    encodeSegment(std::string_view(text).substr(segmentStart, segmentEnd - segmentStart), out);
    out.push_back(found->id);
    i += found->content.size();
    if (found->rstrip)
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    segmentStart = i;
  }
  encodeSegment(std::string_view(text).substr(segmentStart), out);
  return out;
}

void BpeTokenizer::encodeSegment(std::string_view segment, std::vector<int32_t>& out) const {
  if (segment.empty()) return;
  std::string normalized(segment);
  for (const auto& n : normalizers_) normalized = n->apply(std::move(normalized));
  std::vector<Piece> pieces{{std::move(normalized), false}};
  for (const auto& p : preTokenizers_) p->apply(pieces);
  for (const auto& piece : pieces)
    if (!piece.text.empty()) encodePiece(piece, out);
}

void BpeTokenizer::encodePiece(const Piece& piece, std::vector<int32_t>& out) const {
  {
    std::lock_guard lock(cacheMutex_);
    const auto it = cache_.find(piece.text);
    if (it != cache_.end()) {
      out.insert(out.end(), it->second.begin(), it->second.end());
      return;
    }
  }
  std::vector<int32_t> ids;
  bpe(piece, ids);
  out.insert(out.end(), ids.begin(), ids.end());
  std::lock_guard lock(cacheMutex_);
  if (cache_.size() >= kCacheLimit) cache_.clear();
  cache_.emplace(piece.text, std::move(ids));
}

void BpeTokenizer::bpe(const Piece& piece, std::vector<int32_t>& out) const {
  if (ignoreMerges_) {
    const auto whole = vocab_.find(piece.text);
    if (whole != vocab_.end()) {
      out.push_back(whole->second);
      return;
    }
  }
  struct Symbol {
    int32_t id;
    int prev, next;
    bool alive;
  };
  std::vector<Symbol> symbols;
  for (std::string_view c : utf8Chars(piece.text)) {
    const auto it = vocab_.find(std::string(c));
    if (it != vocab_.end()) {
      symbols.push_back({it->second, int(symbols.size()) - 1, int(symbols.size()) + 1, true});
    } else if (byteFallback_) {
      for (unsigned char byte : c) {
        char name[8];
        std::snprintf(name, sizeof(name), "<0x%02X>", byte);
        const auto b = vocab_.find(name);
        if (b != vocab_.end()) symbols.push_back({b->second, int(symbols.size()) - 1, int(symbols.size()) + 1, true});
        else if (unkId_) symbols.push_back({*unkId_, int(symbols.size()) - 1, int(symbols.size()) + 1, true});
      }
    } else if (unkId_) {
      symbols.push_back({*unkId_, int(symbols.size()) - 1, int(symbols.size()) + 1, true});
    }
  }
  if (symbols.empty()) return;
  symbols.back().next = -1;
  for (size_t k = 0; k < symbols.size(); ++k) symbols[k].prev = int(k) - 1, symbols[k].next = k + 1 < symbols.size() ? int(k) + 1 : -1;

  // Lowest rank first, then leftmost; entries remember the pair they were made for, so
  // stale ones (a side merged meanwhile) are skipped when popped.
  struct Candidate {
    int32_t rank;
    int left;
    int32_t leftId, rightId;
    bool operator>(const Candidate& o) const { return rank != o.rank ? rank > o.rank : left > o.left; }
  };
  std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
  auto consider = [&](int left) {
    if (left < 0) return;
    const int right = symbols[size_t(left)].next;
    if (right < 0) return;
    const uint64_t key = (uint64_t(uint32_t(symbols[size_t(left)].id)) << 32) | uint32_t(symbols[size_t(right)].id);
    const auto it = merges_.find(key);
    if (it != merges_.end())
      queue.push({it->second.first, left, symbols[size_t(left)].id, symbols[size_t(right)].id});
  };
  for (size_t k = 0; k + 1 < symbols.size(); ++k) consider(int(k));
  while (!queue.empty()) {
    const Candidate c = queue.top();
    queue.pop();
    Symbol& l = symbols[size_t(c.left)];
    if (!l.alive || l.id != c.leftId || l.next < 0) continue;
    Symbol& r = symbols[size_t(l.next)];
    if (r.id != c.rightId) continue;
    const uint64_t key = (uint64_t(uint32_t(l.id)) << 32) | uint32_t(r.id);
    l.id = merges_.at(key).second;
    r.alive = false;
    l.next = r.next;
    if (r.next >= 0) symbols[size_t(r.next)].prev = c.left;
    consider(l.prev);
    consider(c.left);
  }
  for (int k = 0; k >= 0; k = symbols[size_t(k)].next) out.push_back(symbols[size_t(k)].id);
}

std::string BpeTokenizer::decode(std::span<const int32_t> ids, bool skipSpecialTokens) const {
  std::vector<std::string> tokens;
  tokens.reserve(ids.size());
  for (int32_t id : ids) {
    if (id < 0 || size_t(id) >= idToToken_.size()) continue;
    if (skipSpecialTokens && special_[size_t(id)]) continue;
    tokens.push_back(idToToken_[size_t(id)]);
  }
  for (const auto& d : decoders_) d->apply(tokens);
  std::string text;
  for (const auto& t : tokens) text += t;
  return sanitizeUtf8(text);
}

std::optional<int32_t> BpeTokenizer::tokenToId(std::string_view token) const {
  for (const auto& a : added_)
    if (a.content == token) return a.id;
  const auto it = vocab_.find(std::string(token));
  if (it == vocab_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> BpeTokenizer::idToToken(int32_t id) const {
  if (id < 0 || size_t(id) >= idToToken_.size()) return std::nullopt;
  return idToToken_[size_t(id)];
}

bool BpeTokenizer::isSpecial(int32_t id) const {
  return id >= 0 && size_t(id) < special_.size() && special_[size_t(id)];
}

int BpeTokenizer::vocabSize() const { return int(idToToken_.size()); }

}  // namespace parlix::inference
