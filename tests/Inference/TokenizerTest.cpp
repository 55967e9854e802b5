// Tokenizers: known encodings of a small byte-level vocabulary, round trips, streaming
// decode, a byte-fallback vocabulary, SentencePiece, and files that are refused.
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sentencepiece_trainer.h>

#include "Inference/Tokenizer/BpeTokenizer.h"
#include "Inference/Tokenizer/Tokenizer.h"
#include "tests/Inference/InferenceTestSupport.h"

namespace parlix::inference {
namespace {

using nlohmann::json;
using Ids = std::vector<int32_t>;

// The printable stand-in of each byte, written out independently of the tokenizer.
std::string byteChar(int b) {
  const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
  int cp = b;
  if (!printable) {
    int n = 0;
    for (int x = 0; x < b; ++x)
      if (!((x >= 33 && x <= 126) || (x >= 161 && x <= 172) || (x >= 174 && x <= 255))) ++n;
    cp = 256 + n;
  }
  std::string s;
  if (cp < 0x80) s.push_back(char(cp));
  else s += {char(0xc0 | (cp >> 6)), char(0x80 | (cp & 0x3f))};
  return s;
}

const char* kQwenPattern =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

json byteLevelJson() {
  json vocab = json::object();
  for (int b = 0; b < 256; ++b) vocab[byteChar(b)] = b;
  const std::string sp = byteChar(' ');
  const std::vector<std::pair<std::string, std::string>> merges = {
      {sp, "w"}, {"o", "r"}, {sp + "w", "or"}, {"l", "d"}, {sp + "wor", "ld"}, {"h", "e"}, {"l", "l"},
      {"he", "ll"}, {"hell", "o"}, {byteChar(0xe4), byteChar(0xbd)}, {byteChar(0xe4) + byteChar(0xbd), byteChar(0xa0)}};
  json mergeList = json::array();
  int next = 256;
  for (const auto& [a, b] : merges) {
    vocab[a + b] = next++;
    mergeList.push_back(a + " " + b);
  }
  return {
      {"added_tokens", json::array({
           {{"id", 300}, {"content", "<|im_start|>"}, {"special", true}},
           {{"id", 301}, {"content", "<|im_end|>"}, {"special", true}},
           {{"id", 302}, {"content", "<think>"}, {"special", false}},
       })},
      {"normalizer", {{"type", "NFC"}}},
      {"pre_tokenizer",
       {{"type", "Sequence"},
        {"pretokenizers", json::array({{{"type", "Split"}, {"pattern", {{"Regex", kQwenPattern}}}, {"behavior", "Isolated"}, {"invert", false}},
                                       {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", false}}})}}},
      {"decoder", {{"type", "ByteLevel"}}},
      {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", mergeList}}},
  };
}

std::unique_ptr<BpeTokenizer> byteLevel() { return BpeTokenizer::fromJson(byteLevelJson().dump(), "tokenizer.json"); }

TEST(TokenizerTest, EncodesKnownTextsAsTheMergesDictate) {
  const auto tok = byteLevel();
  const struct {
    const char* name;
    std::string text;
    Ids ids;
  } kCases[] = {
      {"merged words", "hello world", {264, 260}},
      {"spaces before a word: all but the last stand alone", "hello   world", {264, 32, 32, 260}},
      {"special tokens and Chinese", "<|im_start|>user\n你好<|im_end|>", {300, 117, 115, 101, 114, 10, 266, 229, 165, 189, 301}},
      {"case-insensitive contraction", "I'M", {73, 39, 77}},
      {"digits one by one", "123", {49, 50, 51}},
      {"emoji as its bytes", "😀", {240, 159, 152, 128}},
      {"non-special added token", "<think>hi", {302, 104, 105}},
      {"decomposed text is composed first", "e\xCC\x81", {195, 169}},
      {"empty", "", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tok->encode(c.text), c.ids);
  }
}

TEST(TokenizerTest, DecodesBackToTheTextAndSkipsSpecialTokensOnRequest) {
  const auto tok = byteLevel();
  for (const std::string text : {"hello world", "混合 text with 中文, emoji 😀🎉 and\ttabs\n\nlines", "  leading and trailing  ",
                                 "<|im_start|>system\nYou are 助手<|im_end|>"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(tok->decode(tok->encode(text)), text);
  }
  EXPECT_EQ(tok->decode(tok->encode("<|im_start|>hi<|im_end|>"), true), "hi");
  EXPECT_EQ(tok->decode(Ids{240, 159}), "\xEF\xBF\xBD\xEF\xBF\xBD");  // an unfinished character
  EXPECT_EQ(tok->decode(Ids{-1, 99999, 104}), "h");
  EXPECT_EQ(tok->tokenToId("<|im_end|>"), 301);
  EXPECT_EQ(tok->idToToken(264), "hello");
  EXPECT_TRUE(tok->isSpecial(300));
  EXPECT_FALSE(tok->isSpecial(302));
}

TEST(TokenizerTest, StreamsTextOnlyWhenCharactersAreComplete) {
  const auto tok = byteLevel();
  TextStreamDecoder stream(*tok);
  std::vector<std::string> pieces;
  for (int32_t id : Ids{264, 240, 159, 152, 128, 260, 301, 266, 229, 165}) pieces.push_back(stream.push(id));
  EXPECT_EQ(pieces, (std::vector<std::string>{"hello", "", "", "", "😀", " world", "", "你", "", ""}));
  EXPECT_EQ(stream.finish(), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TokenizerTest, HandlesByteFallbackVocabularies) {
  json vocab = {{"<unk>", 0}, {"<s>", 1}, {"</s>", 2}};
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof(name), "<0x%02X>", b);
    vocab[name] = 3 + b;
  }
  const std::string m = "\xE2\x96\x81";
  vocab[m] = 259, vocab["H"] = 260, vocab["i"] = 261, vocab[m + "H"] = 262, vocab[m + "Hi"] = 263;
  const json spec = {
      {"normalizer", {{"type", "Sequence"}, {"normalizers", json::array({{{"type", "Prepend"}, {"prepend", m}},
                                                                           {{"type", "Replace"}, {"pattern", {{"String", " "}}}, {"content", m}}})}}},
      {"pre_tokenizer", nullptr},
      {"decoder", {{"type", "Sequence"}, {"decoders", json::array({{{"type", "Replace"}, {"pattern", {{"String", m}}}, {"content", " "}},
                                                                     {{"type", "ByteFallback"}}, {{"type", "Fuse"}},
                                                                     {{"type", "Strip"}, {"content", " "}, {"start", 1}, {"stop", 0}}})}}},
      {"model", {{"type", "BPE"}, {"byte_fallback", true}, {"unk_token", "<unk>"}, {"vocab", vocab},
                 {"merges", json::array({json::array({m, "H"}), json::array({m + "H", "i"})})}}},
  };
  const auto tok = BpeTokenizer::fromJson(spec.dump(), "tokenizer.json");
  const Ids ids = tok->encode("Hi 你");
  EXPECT_EQ(ids, (Ids{263, 259, 3 + 0xE4, 3 + 0xBD, 3 + 0xA0}));
  EXPECT_EQ(tok->decode(ids), "Hi 你");
  EXPECT_EQ(tok->unknownTokenId(), 0);
}

TEST(TokenizerTest, RefusesFilesItCannotHonour) {
  auto withModel = [](auto edit) {
    json j = byteLevelJson();
    edit(j);
    return j.dump();
  };
  const struct {
    const char* name;
    std::string json;
    const char* expected;
  } kCases[] = {
      {"not JSON", "{oops", "not a JSON object"},
      {"other model type", withModel([](json& j) { j["model"]["type"] = "WordPiece"; }), "type BPE"},
      {"merge outside the vocabulary", withModel([](json& j) { j["model"]["merges"].push_back("zz qq"); }), "outside the vocabulary"},
      {"unknown pre-tokenizer", withModel([](json& j) { j["pre_tokenizer"] = {{"type", "Punctuation"}}; }), "unsupported pre_tokenizer Punctuation"},
      {"bad regex", withModel([](json& j) { j["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "(ab"}}}}; }), "invalid tokenizer regex"},
      {"added token without id", withModel([](json& j) { j["added_tokens"].push_back({{"content", "x"}}); }), "without a valid id"},
      {"negative vocab id", withModel([](json& j) { j["model"]["vocab"]["zz"] = -4; }), "not a valid id"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string error = test::errorOf([&] { BpeTokenizer::fromJson(c.json, "tokenizer.json"); });
    EXPECT_NE(error.find("tokenizer.json"), std::string::npos) << error;
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

TEST(TokenizerTest, LoadsASentencePieceModelWhenThereIsNoTokenizerJson) {
  const auto dir = test::scratchDir("spm");
  {
    std::ofstream corpus(dir / "corpus.txt");
    for (int i = 0; i < 50; ++i) corpus << "hello world, this is a small corpus for the tokenizer test " << i << "\n";
  }
  const auto status = sentencepiece::SentencePieceTrainer::Train(
      "--input=" + (dir / "corpus.txt").string() + " --model_prefix=" + (dir / "tokenizer").string() +
      " --vocab_size=60 --hard_vocab_limit=false --minloglevel=2");
  ASSERT_TRUE(status.ok()) << status.ToString();
  const auto tok = loadTokenizer(dir);
  const Ids ids = tok->encode("hello small world");
  EXPECT_FALSE(ids.empty());
  EXPECT_EQ(tok->decode(ids), "hello small world");
  EXPECT_TRUE(tok->eosTokenId().has_value());
  EXPECT_NE(test::errorOf([&] { loadTokenizer(test::scratchDir("empty")); }).find("no tokenizer.json"), std::string::npos);
}

}  // namespace
}  // namespace parlix::inference
