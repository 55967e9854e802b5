// The word lists and gates of EntryValidator.
#include "Shared/TermVetting/EntryValidator.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_set>

#include "Shared/Text/MemoryTermSanitizer.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using WordSet = std::unordered_set<std::string_view>;

const WordSet& placeholderWords() {
  static const WordSet words = {"lark", "placeholder", "n/a", "null"};
  return words;
}

const WordSet& correctionStopWords() {
  static const WordSet words = {
      "一个", "这个", "那个", "我们", "你们", "他们", "还是", "但是", "然后", "因为", "所以", "甚至", "包括", "my",
      "me", "we", "us", "he", "she", "it", "the", "an", "to", "of", "in", "on", "for", "and", "or",
      "我", "你", "他", "她", "它", "这", "那", "在", "有", "是", "了", "吗", "呢", "啊", "吧", "把", "被", "就", "都",
      "也", "还", "很", "到", "从", "和", "与", "或", "及", "等", "中", "上", "下", "前", "后", "里", "外", "可以",
      "可能", "如果", "那么", "其实", "感觉", "觉得", "就是", "不是", "没有", "现在", "这里", "那里", "网站", "页面",
      "内容", "文本", "问题", "情况", "用户", "时间", "版本", "thing", "things", "something", "anything", "this",
      "that", "these", "those", "there", "here", "what", "when", "where", "why", "how", "about", "into", "onto",
      "over", "under", "again", "also", "just", "very", "really", "maybe", "please"};
  return words;
}

const WordSet& lowValueTechTokens() {
  static const WordSet words = {"ai",   "os",  "id",     "uid",  "uuid", "app",  "api",    "url",   "uri",   "usb",
                                "cpu",  "gpu", "ram",    "token", "header", "h5", "mq",    "pc",    "ip",    "vpn",
                                "http", "https", "json", "xml",  "yaml", "sql",  "db",     "sdk",   "ui",    "ux",
                                "bug",  "vip", "tab",    "kernel", "fi", "wi",   "osma",   "tunes"};
  return words;
}

const WordSet& lowValueGenericNouns() {
  static const WordSet words = {
      "情况", "用户", "使命", "特征", "时间", "比例", "行为", "时候", "问题", "数字", "实际", "文本", "版本", "页面",
      "内容", "网站", "本机", "标签", "弹窗", "消息", "饼图", "code", "key", "pro", "sonics", "icon", "header",
      "token", "phone", "flash", "runs", "lock", "hub", "三台", "上下文", "上限", "主流", "事情", "产品", "代码",
      "位置", "信息", "功能", "历史", "后台", "商机", "因子", "团伙", "图表", "外国", "大小", "定位", "工具", "平台",
      "引擎", "手机", "地址", "按钮", "效果", "效率", "数据", "数量", "整体", "文件", "文档", "方式", "方案", "智能",
      "机器", "条件", "核心", "根源", "模型", "模拟器", "深度", "游客", "状态", "玩法", "章节", "组合", "结果",
      "能力", "菜单", "规则", "视觉", "设备", "语音", "请求", "账号", "账户", "资金", "赔率", "路径", "软件", "选项",
      "邮箱", "需求", "项目", "驾驶舱", "文字", "样式", "鼠标", "参数", "系统", "经理", "键盘", "地方", "办法",
      "老板", "东西", "字段", "会员", "游戏", "账单", "细节", "使用", "希望", "报表", "需要", "已经", "是否", "不是",
      "所有", "进行", "展示", "测试", "盘口", "意思", "方面", "直接", "不要", "增强", "识别", "设计", "主要", "整个",
      "选择", "开发", "分析", "场景", "理解", "逻辑", "记忆", "任务", "技术", "速度", "模式", "性能", "过程", "目标",
      "认识", "边界", "托盘", "备份", "文案", "留白", "供应商", "分词", "编号", "权限", "画像", "界面", "底层", "空间",
      "事项", "磁盘", "配置", "官方", "前提", "红色", "蓝色", "内存", "工作台", "入口", "业务", "成本", "处理"};
  return words;
}

const WordSet& codeNoiseWords() {
  static const WordSet words = {
      "application", "benchmark", "data",     "debug",      "deep",      "deriveddatapath", "enabled",
      "error",       "failed",    "file",     "generate",   "head",      "isxpcstreamready", "log",
      "never",       "pendingaudiochunks", "perceptionsnapshot", "promptcontext", "requiressessionfinal",
      "rounds",      "task",      "tests",    "timestamp",  "verbose",   "voice",     "actor",
      "any",         "associatedtype", "async", "await",    "break",     "case",      "catch",
      "class",       "continue",  "default",  "defer",      "do",        "else",      "enum",
      "extension",   "false",     "final",    "for",        "func",      "guard",     "if",
      "import",      "in",        "inout",    "internal",   "let",       "nil",       "nonisolated",
      "open",        "operator",  "override", "private",    "protocol",  "public",    "repeat",
      "return",      "self",      "some",     "static",     "struct",    "subscript", "switch",
      "throw",       "throws",    "true",     "try",        "typealias", "unowned",   "var",
      "void",        "weak",      "where",    "while"};
  return words;
}

const WordSet& fileExtensions() {
  static const WordSet words = {"app",  "bash", "c",    "cc",  "cpp",  "css",  "csv",   "doc",  "docx", "fish",
                                "gif",  "go",   "h",    "heic", "hpp", "htm",  "html",  "java", "jpeg", "jpg",
                                "js",   "json", "jsx",  "kt",  "kts",  "log",  "m",     "md",   "mm",   "pdf",
                                "php",  "plist", "png", "py",  "rb",   "rs",   "sh",    "swift", "svg", "toml",
                                "ts",   "tsx",  "txt",  "webp", "xml", "yaml", "yml",   "zip",  "zsh"};
  return words;
}

std::string trimmed(std::string_view text) { return std::string(UnicodeText::trimmingWhitespaceAndNewlines(text)); }

std::string lowerForm(std::string_view text) { return UnicodeText::lowercased(trimmed(text)); }

bool contains(const WordSet& set, const std::string& word) { return set.contains(std::string_view(word)); }

bool hasLetterOrNumber(const std::vector<std::string_view>& chars) {
  return std::any_of(chars.begin(), chars.end(),
                     [](std::string_view c) { return UnicodeText::isLetter(c) || UnicodeText::isNumber(c); });
}

bool hasLineBreak(const std::vector<std::string_view>& chars) {
  return std::any_of(chars.begin(), chars.end(), [](std::string_view c) { return UnicodeText::isLineBreak(c); });
}

bool containsSentencePunctuation(std::string_view text) {
  static const std::u32string kMarks = U"。！？；，、.!?;";
  for (char32_t c : UnicodeText::scalars(text)) {
    if (kMarks.find(c) != std::u32string::npos) return true;
  }
  return false;
}

bool isShortUppercaseCode(std::string_view t) {
  const auto scalars = UnicodeText::scalars(t);
  if (scalars.empty() || UnicodeText::characterCount(t) > 2) return false;
  bool capital = false;
  for (char32_t c : scalars) {
    if (c >= 'A' && c <= 'Z') {
      capital = true;
    } else if (!(c >= '0' && c <= '9')) {
      return false;
    }
  }
  return capital;
}

bool isHighEntropyTerm(std::string_view term, int64_t minLength) {
  const auto chars = UnicodeText::characters(term);
  const auto n = static_cast<int64_t>(chars.size());
  if (n < minLength || n == 0) return false;
  std::map<std::string_view, int> counts;
  int numeric = 0;
  for (std::string_view c : chars) {
    if (!UnicodeText::isLetter(c) && !UnicodeText::isNumber(c)) return false;
    ++counts[c];
    if (UnicodeText::isNumber(c)) ++numeric;
  }
  double entropy = 0;
  for (const auto& [c, k] : counts) {
    const double p = static_cast<double>(k) / static_cast<double>(n);
    entropy -= p * std::log2(p);
  }
  if (entropy >= 4.0) return true;
  return entropy >= 3.5 && static_cast<double>(numeric) / static_cast<double>(n) >= 0.2;
}

std::vector<std::string> safeBiasTerms(const std::vector<std::string>& terms, bool gated) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& term : terms) {
    const std::string t = trimmed(term);
    const auto chars = UnicodeText::characters(t);
    if (t.empty() || (chars.size() >= 3 && t.front() == '<' && t.back() == '>')) continue;
    if (hasLineBreak(chars) || MemoryTermSanitizer::containsEmoji(t)) continue;
    if (EntryValidator::isNumericEnumerationFragment(t)) continue;
    if (gated && EntryValidator::termValueGate(t) == TermValueGateResult::lowBiasValue) continue;
    if (!seen.insert(UnicodeText::lowercased(t)).second) continue;
    out.push_back(t);
  }
  return out;
}

}  // namespace

bool EntryValidator::isPlaceholderText(std::string_view text) {
  const std::string lower = UnicodeText::lowercased(text);
  if (contains(placeholderWords(), lower)) return true;
  if (text.starts_with("{") && text.ends_with("}")) return true;
  if (text.starts_with("<") && text.ends_with(">")) return true;
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '_'; });
}

bool EntryValidator::isUsableTermText(std::string_view text) {
  const auto chars = UnicodeText::characters(text);
  return chars.size() >= 2 && hasLetterOrNumber(chars) && !hasLineBreak(chars) && !isPlaceholderText(text) &&
         !MemoryTermSanitizer::containsEmoji(text) && !containsSentencePunctuation(text);
}

bool EntryValidator::isFileOrPathLikeTerm(std::string_view text) {
  static const std::u32string kWrappers = U"\"'()[]{}<>,;:!?";
  std::u32string e = UnicodeText::scalars(trimmed(text));
  if (e.empty()) return false;
  std::size_t begin = 0, end = e.size();
  while (begin < end && kWrappers.find(e[begin]) != std::u32string::npos) ++begin;
  while (end > begin && kWrappers.find(e[end - 1]) != std::u32string::npos) --end;
  e = e.substr(begin, end - begin);
  const std::string utf8 = UnicodeText::utf8(e);
  if (e.find(U'\\') != std::u32string::npos) return true;
  const auto slashes = std::count(e.begin(), e.end(), U'/');
  if (slashes > 1) return true;
  if (slashes == 1) {
    bool allUpper = true;
    for (std::string_view c : UnicodeText::characters(utf8)) {
      if (c != "/" && !UnicodeText::isUppercase(c)) allUpper = false;
    }
    if (!allUpper) return true;
  }
  const auto dot = utf8.rfind('.');
  if (dot != std::string::npos && dot != 0) {
    return contains(fileExtensions(), UnicodeText::lowercased(utf8.substr(dot + 1)));
  }
  return false;
}

bool EntryValidator::isNumericEnumerationFragment(std::string_view text) {
  static const std::u32string kNumerals = U"0123456789个零〇一二两三四五六七八九十百千万亿兆";
  const std::string t = trimmed(text);
  if (t.empty()) return false;
  for (char32_t c : UnicodeText::scalars(t)) {
    if (kNumerals.find(c) == std::u32string::npos) return false;
  }
  return true;
}

TermValueGateResult EntryValidator::termValueGate(std::string_view primaryText) {
  const std::string t = trimmed(primaryText);
  const std::string l = UnicodeText::lowercased(t);
  if (t.empty() || isFileOrPathLikeTerm(t) || contains(lowValueTechTokens(), l) || contains(lowValueGenericNouns(), l) ||
      isNumericEnumerationFragment(t) || isShortUppercaseCode(t)) {
    return TermValueGateResult::lowBiasValue;
  }
  return TermValueGateResult::allowed;
}

TermValueGateResult EntryValidator::termValueGate(std::string_view primaryText, EntrySource source) {
  const TermValueGateResult result = termValueGate(primaryText);
  if (result == TermValueGateResult::lowBiasValue || source != EntrySource::vibeCoding) return result;
  return contains(codeNoiseWords(), lowerForm(primaryText)) ? TermValueGateResult::lowBiasValue
                                                           : TermValueGateResult::allowed;
}

std::vector<std::string> EntryValidator::safeCorrectionWrongForms(std::string_view primaryText,
                                                                  const std::vector<std::string>& wrongForms) {
  const std::string t = trimmed(primaryText);
  if (!isUsableTermText(t)) return {};
  const std::string lt = UnicodeText::lowercased(t);
  const auto primaryCount = static_cast<double>(UnicodeText::characterCount(t));
  std::vector<std::string> out;
  std::unordered_set<std::string> accepted;
  for (const auto& form : wrongForms) {
    const std::string w = trimmed(form);
    if (!isUsableTermText(w)) continue;
    const std::string lw = UnicodeText::lowercased(w);
    if (lt.find(lw) != std::string::npos || lw.find(lt) != std::string::npos) continue;
    if (contains(correctionStopWords(), lw) || contains(correctionStopWords(), lt)) continue;
    const auto formCount = static_cast<double>(UnicodeText::characterCount(w));
    if (std::max(formCount, primaryCount) / std::min(formCount, primaryCount) > 3.0) continue;
    if (!accepted.insert(lw).second) continue;
    out.push_back(w);
  }
  return out;
}

bool EntryValidator::isAcceptableForPromotion(std::string_view primaryText, const std::vector<std::string>& aliases,
                                              const std::vector<std::string>& wrongForms) {
  const std::string t = trimmed(primaryText);
  const auto chars = UnicodeText::characters(t);
  if (chars.size() < 2 || !hasLetterOrNumber(chars) || hasLineBreak(chars)) return false;
  if (isPlaceholderText(t) || MemoryTermSanitizer::containsEmoji(t)) return false;
  if (std::any_of(aliases.begin(), aliases.end(), [](const auto& a) { return MemoryTermSanitizer::containsEmoji(a); })) {
    return false;
  }
  if (!wrongForms.empty()) {
    if (std::any_of(wrongForms.begin(), wrongForms.end(),
                    [](const auto& w) { return MemoryTermSanitizer::containsEmoji(w); })) {
      return false;
    }
    if (safeCorrectionWrongForms(t, wrongForms).empty()) return false;
  }
  return true;
}

std::vector<std::string> EntryValidator::safeASRBiasTerms(const std::vector<std::string>& terms) {
  return safeBiasTerms(terms, true);
}

std::vector<std::string> EntryValidator::safeTrustedASRBiasTerms(const std::vector<std::string>& terms) {
  return safeBiasTerms(terms, false);
}

std::vector<std::string> EntryValidator::dropHighEntropyTerms(const std::vector<std::string>& terms, int64_t minLength) {
  std::vector<std::string> out;
  for (const auto& term : terms) {
    if (!isHighEntropyTerm(term, minLength)) out.push_back(term);
  }
  return out;
}

}  // namespace parlix
