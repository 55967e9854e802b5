// Word tokens with lexical classes from ICU word boundaries and function-word tables,
// and rule-based name finding.
#include "Shared/Text/WordTagger.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include "Shared/Text/CJKCharacterClasses.h"
#include "Shared/Text/UnicodeScript.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

using LC = WordTagger::LexicalClass;
using NT = WordTagger::NameType;

const std::unordered_map<std::string_view, LC>& functionWords() {
  static const auto table = [] {
    std::unordered_map<std::string_view, LC> t;
    const auto add = [&](LC c, std::initializer_list<std::string_view> words) {
      for (auto w : words) t.emplace(w, c);
    };
    add(LC::pronoun, {"i", "me", "my", "mine", "myself", "we", "us", "our", "ours", "ourselves", "you", "your",
                      "yours", "yourself", "yourselves", "he", "him", "his", "himself", "she", "her", "hers",
                      "herself", "it", "its", "itself", "they", "them", "their", "theirs", "themselves", "who",
                      "whom", "whose", "which", "what", "this", "that", "these", "those", "everyone",
                      "everything", "someone", "something", "anyone", "anything", "nobody", "nothing"});
    add(LC::determiner, {"the", "a", "an", "every", "each", "either", "neither", "any", "some", "all", "both",
                         "no", "another", "such"});
    add(LC::preposition, {"of", "in", "on", "at", "by", "for", "with", "about", "against", "between", "into",
                          "through", "during", "before", "after", "above", "below", "to", "from", "up", "down",
                          "over", "under", "across", "along", "among", "around", "behind", "beside", "beyond",
                          "despite", "except", "inside", "near", "onto", "outside", "since", "toward", "towards",
                          "upon", "within", "without", "via", "per"});
    add(LC::conjunction, {"and", "or", "but", "nor", "so", "yet", "because", "although", "though", "while",
                          "whereas", "if", "unless", "until", "whether", "than"});
    add(LC::interjection, {"oh", "ah", "wow", "hey", "hi", "hello", "ok", "okay", "yes", "yeah", "oops"});
    add(LC::pronoun, {"我", "你", "您", "他", "她", "它", "我们", "你们", "他们", "她们", "它们", "咱们",
                      "自己", "这", "那", "这个", "那个", "这些", "那些", "这里", "那里", "哪", "哪里",
                      "谁", "什么", "大家"});
    add(LC::particle, {"的", "地", "得", "了", "着", "过", "吗", "呢", "吧", "啊", "呀", "嘛", "之", "所"});
    add(LC::preposition, {"在", "对", "从", "把", "被", "向", "给", "跟", "比", "为", "以", "于", "关于",
                          "通过", "根据", "按照", "由", "往", "朝", "除了"});
    add(LC::conjunction, {"和", "与", "及", "或", "或者", "但", "但是", "而", "而且", "并且", "因为", "所以",
                          "如果", "虽然", "然后", "以及", "还是", "不过", "可是", "即使"});
    add(LC::particle, {"の", "に", "は", "を", "が", "と", "で", "も", "や", "へ", "から", "まで", "より", "か",
                       "ね", "よ", "な"});
    return t;
  }();
  return table;
}

struct Segment {
  std::size_t begin, end;
  int32_t status;
};

std::vector<Segment> wordSegments(std::string_view text, const std::optional<std::string>& language) {
  std::vector<Segment> segments;
  if (text.empty()) return segments;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = language ? icu::Locale::forLanguageTag(*language, status) : icu::Locale::getRoot();
  status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(locale, status));
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status) || !it) {
    utext_close(ut);
    segments.push_back({0, text.size(), UBRK_WORD_LETTER});
    return segments;
  }
  it->setText(ut, status);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    segments.push_back({static_cast<std::size_t>(start), static_cast<std::size_t>(end), it->getRuleStatus()});
  }
  it.reset();
  utext_close(ut);
  return segments;
}

bool isAllWhitespace(std::string_view piece) {
  for (char32_t c : UnicodeText::scalars(piece)) {
    if (!UnicodeText::isWhitespaceOrNewline(c)) return false;
  }
  return true;
}

bool isAllNumbers(std::string_view piece) {
  const auto characters = UnicodeText::characters(piece);
  return !characters.empty() &&
         std::all_of(characters.begin(), characters.end(), [](auto c) { return UnicodeText::isNumber(c); });
}

std::size_t lineBreakCount(std::string_view piece) {
  std::size_t n = 0;
  for (auto c : UnicodeText::characters(piece)) n += UnicodeText::isLineBreak(c) ? 1 : 0;
  return n;
}

LC classOfWord(std::string_view word, int32_t status) {
  if ((status >= UBRK_WORD_NUMBER && status < UBRK_WORD_NUMBER_LIMIT) || isAllNumbers(word)) return LC::number;
  const auto& table = functionWords();
  const auto found = table.find(UnicodeText::lowercased(word));
  return found == table.end() ? LC::otherWord : found->second;
}

// ---- Latin names ----

const std::unordered_set<std::string_view>& organizationWords() {
  static const std::unordered_set<std::string_view> words = {
      "Inc",      "Corp",       "Corporation", "Ltd",     "LLC",      "GmbH",      "Company",
      "Co",       "University", "College",     "Institute", "Foundation", "Association", "Bank",
      "Group",    "Agency",     "Ministry",    "Council", "Committee", "Labs",     "Laboratory",
      "Technologies", "Systems", "Software",   "Airlines", "School",   "Hospital",  "Press"};
  return words;
}

const std::unordered_set<std::string_view>& placeWords() {
  static const std::unordered_set<std::string_view> words = {
      "City",     "County",   "River",   "Mountain", "Mountains", "Lake",      "Island",  "Islands",
      "Street",   "Road",     "Avenue",  "Province", "State",     "Bay",       "Valley",  "China",
      "Japan",    "Korea",    "America", "France",   "Germany",   "Italy",     "Spain",   "Canada",
      "Australia", "India",   "Russia",  "Brazil",   "Mexico",    "England",   "Britain", "London",
      "Paris",    "Beijing",  "Shanghai", "Tokyo",   "Berlin",    "Rome",      "Madrid",  "York",
      "California", "Texas",  "Europe",  "Asia",     "Africa",    "Kong",      "Taiwan",  "Singapore"};
  return words;
}

const std::unordered_set<std::string_view>& nameConnectors() {
  static const std::unordered_set<std::string_view> words = {"of", "de", "van", "von", "da", "del", "der", "la",
                                                            "le", "du", "di"};
  return words;
}

const std::unordered_set<std::string_view>& personTitles() {
  static const std::unordered_set<std::string_view> words = {"Mr", "Mrs", "Ms", "Dr", "Prof", "Sir"};
  return words;
}

// The word without a possessive ending.
std::string_view withoutPossessive(std::string_view word) {
  for (std::string_view ending : {std::string_view("'s"), std::string_view("\u2019s")}) {
    if (word.size() > ending.size() && word.substr(word.size() - ending.size()) == ending) {
      return word.substr(0, word.size() - ending.size());
    }
  }
  return word;
}

bool isCapitalizedLatinWord(std::string_view word) {
  const auto characters = UnicodeText::characters(word);
  if (characters.size() < 2 || !UnicodeText::isUppercase(characters[0])) return false;
  if (UnicodeScript::category(UnicodeText::firstScalar(word)) != UnicodeScript::Category::latin) return false;
  // Only letters, with apostrophes and hyphens inside: no file names or identifiers.
  const bool wordLike = std::all_of(characters.begin(), characters.end(), [](auto c) {
    return UnicodeText::isLetter(c) || c == "'" || c == "\u2019" || c == "-";
  });
  return wordLike &&
         std::any_of(characters.begin() + 1, characters.end(), [](auto c) { return UnicodeText::isLowercase(c); });
}

struct LatinRun {
  std::size_t firstToken, lastToken;
  std::size_t begin, end;
  bool atSentenceStart;
  bool afterTitle;
};

class NameFinder {
 public:
  NameFinder(std::string_view text, std::vector<WordTagger::Token> tokens)
      : text_(text), tokens_(std::move(tokens)) {}

  std::vector<WordTagger::Name> find() {
    findLatinNames();
    findChineseNames();
    std::sort(names_.begin(), names_.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
    return std::move(names_);
  }

 private:
  std::string_view textOf(std::size_t i) const { return text_.substr(tokens_[i].begin, tokens_[i].end - tokens_[i].begin); }
  LC classOf(std::size_t i) const { return tokens_[i].lexicalClass; }
  bool isSpaceWithinLine(std::size_t i) const {
    return i < tokens_.size() && classOf(i) == LC::whitespace && lineBreakCount(textOf(i)) == 0;
  }
  bool isCandidateWord(std::size_t i) const {
    return i < tokens_.size() && classOf(i) == LC::otherWord && isCapitalizedLatinWord(textOf(i)) &&
           personTitles().count(textOf(i)) == 0;
  }

  // A capitalised word opening a sentence that is likely an ordinary word: a sentence
  // adverb, or a word the text also writes in lower case.
  bool isOrdinarySentenceOpener(std::size_t i) const {
    static const std::unordered_set<std::string_view> kOpeners = {
        "yesterday", "today",   "tomorrow", "tonight", "later",    "then",      "however", "also",
        "meanwhile", "finally", "first",    "next",    "now",      "recently",  "suddenly", "still",
        "maybe",     "perhaps", "please",   "thanks",  "sometimes", "usually",  "actually", "again",
        "last",      "when",    "while",    "after",   "before",   "dear",      "hi",      "hello"};
    const std::string lower = UnicodeText::lowercased(textOf(i));
    return kOpeners.count(lower) > 0 || lowerCaseWords_.count(lower) > 0;
  }

  // The previous token that is not white space, and whether a line break came between.
  std::optional<std::size_t> previousWord(std::size_t i, bool& crossedLine) const {
    crossedLine = false;
    while (i > 0) {
      --i;
      if (classOf(i) == LC::whitespace || classOf(i) == LC::paragraphBreak) {
        crossedLine = crossedLine || lineBreakCount(textOf(i)) > 0;
        continue;
      }
      return i;
    }
    return std::nullopt;
  }

  bool startsSentence(std::size_t i) const {
    bool crossedLine = false;
    const auto previous = previousWord(i, crossedLine);
    if (!previous || crossedLine) return true;
    if (classOf(*previous) != LC::punctuation) return false;
    const std::string_view mark = textOf(*previous);
    if (mark == ".") {
      const auto beforeMark = previousWord(*previous, crossedLine);
      if (beforeMark && personTitles().count(textOf(*beforeMark)) > 0) return false;  // "Dr. Brown"
    }
    return mark != "," && mark != "，" && mark != "、" && mark != "&";
  }

  bool followsTitle(std::size_t i) const {
    bool crossedLine = false;
    auto previous = previousWord(i, crossedLine);
    if (previous && textOf(*previous) == ".") previous = previousWord(*previous, crossedLine);
    return previous && personTitles().count(textOf(*previous)) > 0;
  }

  void findLatinNames() {
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      const std::string_view word = textOf(i);
      if (classOf(i) == LC::otherWord && UnicodeText::lowercased(word) == word) lowerCaseWords_.emplace(word);
    }
    std::vector<LatinRun> runs;
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      if (!isCandidateWord(i)) continue;
      const bool opensSentence = startsSentence(i);
      if (opensSentence && isOrdinarySentenceOpener(i)) continue;
      std::size_t last = i;
      for (;;) {
        const std::size_t next = last + 1;
        if (!isSpaceWithinLine(next)) break;
        if (withoutPossessive(textOf(last)).size() != textOf(last).size()) break;  // "Alice's Book"
        if (isCandidateWord(next + 1)) {
          last = next + 1;
          continue;
        }
        if (next + 3 < tokens_.size() && nameConnectors().count(textOf(next + 1)) > 0 && isSpaceWithinLine(next + 2) &&
            isCandidateWord(next + 3)) {
          last = next + 3;
          continue;
        }
        break;
      }
      const std::string_view lastWord = withoutPossessive(textOf(last));
      runs.push_back({i, last, tokens_[i].begin, tokens_[last].begin + lastWord.size(), opensSentence, followsTitle(i)});
      i = last;
    }
    // A lone capitalised word that opens a sentence counts only when the same word is
    // also capitalised inside a sentence elsewhere.
    std::unordered_set<std::string_view> confirmed;
    for (const auto& run : runs) {
      if (!run.atSentenceStart) confirmed.insert(text_.substr(run.begin, run.end - run.begin));
    }
    for (const auto& run : runs) {
      const std::string_view name = text_.substr(run.begin, run.end - run.begin);
      if (run.firstToken == run.lastToken && run.atSentenceStart && confirmed.count(name) == 0) continue;
      names_.push_back({run.begin, run.end, latinNameType(run)});
    }
  }

  NT latinNameType(const LatinRun& run) const {
    bool place = false;
    for (std::size_t i = run.firstToken; i <= run.lastToken; ++i) {
      const std::string_view word = withoutPossessive(textOf(i));
      if (organizationWords().count(word) > 0) return NT::organizationName;
      place = place || placeWords().count(word) > 0;
    }
    if (run.afterTitle) return NT::personalName;
    return place ? NT::placeName : NT::personalName;
  }

  // ---- Chinese names ----

  bool isHanWord(std::size_t i) const {
    if (i >= tokens_.size() || classOf(i) != LC::otherWord) return false;
    for (char32_t c : UnicodeText::scalars(textOf(i))) {
      if (!isCJKIdeograph(c)) return false;
    }
    return true;
  }
  std::size_t lengthOf(std::size_t i) const { return UnicodeText::characterCount(textOf(i)); }

  static bool endsWith(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
  }

  void addChinese(std::size_t first, std::size_t last, NT type) {
    names_.push_back({tokens_[first].begin, tokens_[last].end, type});
    for (std::size_t i = first; i <= last; ++i) used_.insert(i);
  }

  void findChineseNames() {
    static const std::string_view kOrganizationEndings[] = {
        "有限公司", "公司", "集团", "大学", "学院", "银行", "医院", "研究院", "研究所", "委员会",
        "协会",     "基金会", "实验室", "中学", "小学", "出版社"};
    static const std::unordered_set<std::string_view> kPlaces = {
        "中国", "美国", "日本", "韩国", "英国", "法国", "德国", "俄罗斯", "北京", "上海", "广州", "深圳",
        "杭州", "香港", "台湾", "澳门", "南京", "成都", "武汉", "西安", "重庆", "天津", "苏州", "东京",
        "纽约", "伦敦", "巴黎", "新加坡", "欧洲", "亚洲", "非洲"};
    static const std::string_view kPlaceEndings[] = {"省", "市", "县", "区", "州"};
    static const std::unordered_set<std::string_view> kTitles = {
        "先生", "女士", "小姐", "老师", "教授", "博士", "经理", "总监", "同学", "医生", "律师", "主任", "院士"};
    static const std::unordered_set<std::string_view> kSpeechVerbs = {"说", "表示", "认为", "指出", "告诉"};
    static const std::unordered_set<std::string_view> kSurnames = {
        "王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙", "马", "朱", "胡", "郭", "何",
        "高", "林", "罗", "郑", "梁", "谢", "宋", "唐", "许", "韩", "冯", "邓", "曹", "彭", "曾", "肖", "田",
        "董", "袁", "潘", "于", "蒋", "蔡", "余", "杜", "叶", "程", "苏", "魏", "吕", "丁", "任", "沈", "姚",
        "卢", "姜", "崔", "钟", "谭", "陆", "汪", "范", "金", "石", "廖", "贾", "夏", "韦", "付", "方", "白",
        "邹", "孟", "熊", "秦", "邱", "江", "尹", "薛", "闫", "段", "雷", "侯", "龙", "史", "陶", "黎", "贺",
        "顾", "毛", "郝", "龚", "邵", "万", "钱", "严", "覃", "武", "戴", "莫", "孔", "向", "汤"};

    // Organisations first: their names often hold a place ("北京" + "大学").
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      if (!isHanWord(i) || used_.count(i)) continue;
      const std::string_view word = textOf(i);
      for (std::string_view ending : kOrganizationEndings) {
        if (!endsWith(word, ending)) continue;
        // Up to two adjacent words of two or more characters before it name the body.
        std::size_t first = i;
        while (first > 0 && i - first < 2 && isHanWord(first - 1) && !used_.count(first - 1) && lengthOf(first - 1) >= 2) {
          --first;
        }
        if (first < i || word.size() > ending.size()) addChinese(first, i, NT::organizationName);
        break;
      }
    }

    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      if (!isHanWord(i) || used_.count(i)) continue;
      const std::string_view word = textOf(i);

      if (kPlaces.count(word) > 0) {
        addChinese(i, i, NT::placeName);
        continue;
      }
      if (lengthOf(i) >= 3 && std::any_of(std::begin(kPlaceEndings), std::end(kPlaceEndings),
                                          [&](std::string_view e) { return endsWith(word, e); })) {
        addChinese(i, i, NT::placeName);
        continue;
      }

      // A surname and a given name of one or two characters, followed by a title (or,
      // for a full three-character name, by a verb of saying).
      const std::string_view first = UnicodeText::characters(word).front();
      if (kSurnames.count(first) == 0) continue;
      std::size_t last = i;
      std::size_t length = lengthOf(i);
      while (length < 3 && isHanWord(last + 1) && length + lengthOf(last + 1) <= 3 &&
             kTitles.count(textOf(last + 1)) == 0 && kSpeechVerbs.count(textOf(last + 1)) == 0) {
        ++last;
        length += lengthOf(last);
      }
      if (length < 2 || length > 3 || last + 1 >= tokens_.size()) continue;
      const std::string_view cue = textOf(last + 1);
      if (kTitles.count(cue) > 0 || (length == 3 && kSpeechVerbs.count(cue) > 0)) {
        addChinese(i, last, NT::personalName);
        i = last;
      }
    }
  }

  std::string_view text_;
  std::vector<WordTagger::Token> tokens_;
  std::vector<WordTagger::Name> names_;
  std::unordered_set<std::size_t> used_;
  std::unordered_set<std::string> lowerCaseWords_;
};

}  // namespace

std::vector<WordTagger::Token> WordTagger::lexicalClasses(std::string_view text,
                                                         const std::optional<std::string>& language) {
  std::vector<Token> tokens;
  std::optional<Token> space;  // the white-space run being gathered
  const auto flushSpace = [&] {
    if (!space) return;
    if (lineBreakCount(text.substr(space->begin, space->end - space->begin)) >= 2) {
      space->lexicalClass = LC::paragraphBreak;
    }
    tokens.push_back(*space);
    space.reset();
  };
  for (const Segment& s : wordSegments(text, language)) {
    const std::string_view piece = text.substr(s.begin, s.end - s.begin);
    if (s.status < UBRK_WORD_NONE_LIMIT && isAllWhitespace(piece)) {
      if (space) {
        space->end = s.end;
      } else {
        space = Token{s.begin, s.end, LC::whitespace};
      }
      continue;
    }
    flushSpace();
    const LC lexicalClass = s.status < UBRK_WORD_NONE_LIMIT ? LC::punctuation : classOfWord(piece, s.status);
    tokens.push_back({s.begin, s.end, lexicalClass});
  }
  flushSpace();
  return tokens;
}

std::vector<WordTagger::Name> WordTagger::names(std::string_view text, const std::optional<std::string>& language) {
  return NameFinder(text, lexicalClasses(text, language)).find();
}

}  // namespace parlix
