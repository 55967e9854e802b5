// Stop-word lists of the languages keyword extraction knows.
#include "Shared/Text/StopWords.h"

#include <initializer_list>
#include <string_view>

namespace parlix {

namespace {

using List = std::initializer_list<std::string_view>;

const List kEnglish = {
    "the", "a", "an", "is", "are", "was", "were", "be", "been", "being", "have", "has", "had", "do", "does", "did",
    "will", "would", "could", "should", "may", "might", "must", "shall", "can", "need", "dare", "ought", "to", "of",
    "in", "for", "on", "with", "at", "by", "from", "as", "into", "through", "during", "before", "after", "above",
    "below", "between", "under", "again", "further", "then", "once", "here", "there", "when", "where", "why", "how",
    "all", "each", "few", "more", "most", "other", "some", "such", "no", "nor", "not", "only", "own", "same", "so",
    "than", "too", "very", "just", "and", "but", "if", "or", "because", "until", "while", "this", "that", "these",
    "those", "i", "me", "my", "myself", "we", "our", "ours", "ourselves", "you", "your", "yours", "yourself", "he",
    "him", "his", "himself", "she", "her", "hers", "herself", "it", "its", "itself", "they", "them", "their",
    "theirs", "themselves", "what", "which", "who", "whom", "am"};

const List kChinese = {
    "的", "了", "是", "在", "我", "有", "和", "就", "不", "人", "都", "一", "一个", "上", "也", "很", "到", "说",
    "要", "去", "你", "会", "着", "没有", "看", "好", "自己", "这", "那", "他", "她", "它", "们", "这个", "那个",
    "什么", "怎么", "为什么", "可以", "因为", "所以", "但是", "如果", "虽然", "然后", "或者", "而且", "并且",
    "不过", "还是", "只是", "已经", "正在", "将要", "能够", "应该", "必须", "可能", "也许", "大概", "一定", "当然",
    "其实", "确实", "真的", "非常", "特别", "比较", "更加", "最", "这样", "那样", "怎样", "这么", "那么", "多么",
    "如何", "为何"};

const List kFrench = {
    "le", "la", "les", "un", "une", "des", "du", "de", "d", "et", "ou", "mais", "donc", "car", "ni", "que", "qui",
    "quoi", "dont", "où", "ce", "cet", "cette", "ces", "celui", "celle", "ceux", "celles", "je", "tu", "il", "elle",
    "on", "nous", "vous", "ils", "elles", "me", "te", "se", "lui", "leur", "leurs", "mon", "ma", "mes", "ton", "ta",
    "tes", "son", "sa", "ses", "notre", "nos", "votre", "vos", "à", "au", "aux", "en", "dans", "sur", "sous", "pour",
    "par", "avec", "sans", "chez", "vers", "entre", "depuis", "pendant", "avant", "après", "être", "est", "sont",
    "était", "étaient", "sera", "seront", "été", "avoir", "ai", "as", "avons", "avez", "ont", "avait", "avaient",
    "plus", "moins", "très", "bien", "aussi", "encore", "déjà", "toujours", "jamais", "peu", "beaucoup", "tout",
    "tous", "toute", "toutes", "autre", "autres", "même", "si", "ne", "pas", "non", "oui", "y", "là", "ici", "comme",
    "quand", "alors", "cela", "ça", "quel", "quelle", "peut", "faut"};

const List kJapanese = {
    "の", "に", "は", "を", "が", "と", "で", "も", "や", "から", "まで", "より", "へ", "など", "か", "ね", "よ",
    "な", "だ", "です", "ます", "ある", "いる", "する", "なる", "できる", "これ", "それ", "あれ", "どれ", "この",
    "その", "あの", "どの", "ここ", "そこ", "あそこ", "どこ", "わたし", "私", "あなた", "彼", "彼女", "我々",
    "私たち", "たち", "もの", "こと", "ため", "とき", "ところ", "よう", "ように", "そして", "しかし", "また",
    "さらに", "ただ", "ただし", "つまり", "なお", "および", "または", "もし", "でも", "けれど", "けれども", "ので",
    "のに", "だけ", "ばかり", "しか", "ほど", "くらい", "ぐらい", "ずつ", "とも", "ながら", "つつ", "たり",
    "ません", "でした", "ました", "ください", "いう", "言う", "思う", "見る", "行く", "来る", "良い", "いい",
    "ない", "なく", "なら", "ば", "さん", "とても", "すごく", "かなり", "もっと", "最も", "すべて", "全て",
    "いくつ", "何", "なに", "いつ", "だれ", "誰", "なぜ", "どう", "そう", "こう"};

const List kSpanish = {
    "el", "la", "los", "las", "un", "una", "unos", "unas", "de", "del", "a", "al", "en", "con", "sin", "por", "para",
    "sobre", "entre", "hasta", "desde", "hacia", "según", "durante", "ante", "bajo", "tras", "y", "e", "o", "u",
    "pero", "sino", "aunque", "porque", "pues", "que", "qué", "quien", "quién", "cual", "cuando", "donde", "como",
    "si", "no", "sí", "ya", "muy", "más", "menos", "también", "tampoco", "todo", "todos", "toda", "todas", "otro",
    "otra", "otros", "otras", "mismo", "misma", "cada", "algún", "alguna", "alguno", "ninguno", "ninguna", "es",
    "son", "era", "eran", "fue", "fueron", "ser", "estar", "está", "están", "estaba", "estaban", "hay", "haber",
    "ha", "han", "había", "habían", "tiene", "tienen", "tener", "hacer", "hace", "yo", "tú", "él", "ella",
    "nosotros", "vosotros", "ellos", "ellas", "me", "te", "se", "nos", "os", "le", "les", "lo", "mi", "tu", "su",
    "sus", "nuestro", "vuestro", "este", "esta", "estos", "estas", "ese", "esa", "esos", "esas", "aquel", "aquella"};

const List kGerman = {
    "der", "die", "das", "den", "dem", "des", "ein", "eine", "einen", "einem", "einer", "eines", "und", "oder",
    "aber", "denn", "sondern", "doch", "dass", "weil", "wenn", "als", "wie", "wo", "was", "wer", "wen", "wem",
    "wessen", "welche", "welcher", "welches", "ich", "du", "er", "sie", "es", "wir", "ihr", "mich", "dich", "sich",
    "uns", "euch", "mir", "dir", "ihm", "ihnen", "mein", "dein", "sein", "unser", "euer", "in", "an", "auf", "für",
    "mit", "ohne", "von", "zu", "zur", "zum", "bei", "nach", "über", "unter", "vor", "hinter", "neben", "zwischen",
    "durch", "gegen", "um", "aus", "seit", "bis", "ist", "sind", "war", "waren", "bin", "bist", "hat", "haben",
    "hatte", "hatten", "wird", "werden", "wurde", "wurden", "kann", "können", "muss", "müssen", "soll", "sollen",
    "will", "wollen", "nicht", "kein", "keine", "auch", "noch", "schon", "nur", "sehr", "mehr", "alle", "alles",
    "man", "dann", "hier", "da", "so", "am", "im"};

const List kPortuguese = {
    "o", "a", "os", "as", "um", "uma", "uns", "umas", "de", "do", "da", "dos", "das", "em", "no", "na", "nos", "nas",
    "por", "pelo", "pela", "para", "com", "sem", "sobre", "entre", "até", "desde", "após", "ante", "contra", "e",
    "ou", "mas", "porém", "porque", "pois", "que", "quem", "qual", "quando", "onde", "como", "se", "não", "sim",
    "já", "muito", "mais", "menos", "também", "tudo", "todo", "toda", "todos", "todas", "outro", "outra", "outros",
    "outras", "mesmo", "mesma", "cada", "algum", "alguma", "nenhum", "nenhuma", "é", "são", "era", "eram", "foi",
    "foram", "ser", "estar", "está", "estão", "estava", "estavam", "há", "haver", "tem", "têm", "ter", "tinha",
    "fazer", "faz", "eu", "tu", "ele", "ela", "nós", "vós", "eles", "elas", "me", "te", "lhe", "lhes", "meu",
    "minha", "seu", "sua", "nosso", "nossa", "este", "esta", "estes", "estas", "esse", "essa", "aquele", "aquela",
    "isso", "isto", "aquilo", "ao", "aos"};

const List kItalian = {
    "il", "lo", "la", "i", "gli", "le", "un", "uno", "una", "di", "del", "dello", "della", "dei", "degli", "delle",
    "a", "al", "allo", "alla", "ai", "agli", "alle", "da", "dal", "dalla", "in", "nel", "nella", "nei", "negli",
    "nelle", "con", "su", "sul", "sulla", "per", "tra", "fra", "e", "ed", "o", "ma", "però", "perché", "poiché",
    "che", "chi", "cui", "quando", "dove", "come", "se", "non", "sì", "già", "molto", "più", "meno", "anche",
    "tutto", "tutti", "tutta", "tutte", "altro", "altra", "altri", "altre", "stesso", "stessa", "ogni", "alcuni",
    "alcune", "nessuno", "è", "sono", "era", "erano", "fu", "furono", "essere", "stare", "sta", "stanno", "ha",
    "hanno", "avere", "aveva", "avevano", "fare", "fa", "io", "tu", "lui", "lei", "noi", "voi", "loro", "mi", "ti",
    "si", "ci", "vi", "mio", "mia", "tuo", "tua", "suo", "sua", "nostro", "vostro", "questo", "questa", "questi",
    "queste", "quello", "quella", "ne", "ancora", "solo"};

std::unordered_set<std::string> build(List first, List second = {}) {
  std::unordered_set<std::string> set;
  for (auto w : first) set.emplace(w);
  for (auto w : second) set.emplace(w);
  return set;
}

}  // namespace

const std::unordered_set<std::string>& StopWords::forLanguage(const std::optional<std::string>& language) {
  static const std::unordered_set<std::string> none;
  static const auto english = build(kEnglish);
  static const auto chinese = build(kChinese, kEnglish);
  static const auto french = build(kFrench, kEnglish);
  static const auto japanese = build(kJapanese, kEnglish);
  static const auto spanish = build(kSpanish, kEnglish);
  static const auto german = build(kGerman, kEnglish);
  static const auto portuguese = build(kPortuguese, kEnglish);
  static const auto italian = build(kItalian, kEnglish);
  if (!language) return none;
  const std::string& l = *language;
  if (l == "zh-Hans" || l == "zh-Hant") return chinese;
  if (l == "fr") return french;
  if (l == "ja") return japanese;
  if (l == "es") return spanish;
  if (l == "de") return german;
  if (l == "pt") return portuguese;
  if (l == "it") return italian;
  return english;
}

}  // namespace parlix
