#include "decode/ULensfun.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <numeric>
#include <optional>
#include <string_view>
#include <unistd.h>

#include "core/UFileUtil.h"
#include "core/UJson.h"
#include "core/UNumText.h"
#include "core/UParallel.h"
#include "core/UText.h"

namespace orvid {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Letters of names: ASCII letters and every byte of a multi-byte character.
bool IsLetter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || u >= 0x80;
}

std::string TrimBlanks(std::string_view s) { return Trim(s); }

// `s.substr(pos, count)` with the same clamping, where the reading loops call it for every tag
// and attribute: inlined, and never raising.
std::string_view Piece(std::string_view s, std::size_t pos, std::size_t count = std::string_view::npos) {
  pos = std::min(pos, s.size());
  return std::string_view(s.data() + pos, std::min(count, s.size() - pos));
}

// TrimmedView, inlined for the reading loops.
std::string_view Trimmed(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return Piece(s, b, e - b);
}

// Whether `s` is the literal, compared as bytes of a known count.
template <std::size_t N>
bool Is(std::string_view s, const char (&literal)[N]) {
  return s.size() == N - 1 && std::memcmp(s.data(), literal, N - 1) == 0;
}

// Entity-decoded, in `scratch` only when there is an entity to decode.
std::string_view Decoded(std::string_view raw, std::string& scratch) {
  if (raw.find('&') == std::string_view::npos) return raw;
  scratch = XmlUnescape(raw);
  return scratch;
}

// Attribute and element texts as stored: entity-decoded and trimmed.
std::string CleanText(std::string_view raw) {
  std::string scratch;
  return TrimBlanks(Decoded(raw, scratch));
}

// NormalizeLfName of the entity-decoded text.
std::string NormalizedText(std::string_view raw) {
  std::string scratch;
  return NormalizeLfName(Decoded(raw, scratch));
}

bool AllFinite(const std::vector<float>& table) {
  return std::all_of(table.begin(), table.end(), [](float v) { return std::isfinite(v); });
}

// Lensfun files are UTF-8 unless a byte-order mark says UTF-16; UTF-8 text stays where it is,
// UTF-16 text is turned into UTF-8 in `wide8`.
std::string_view DecodeFileText(const std::string& bytes, std::string& wide8) {
  auto u = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && ((u(0) == 0xFF && u(1) == 0xFE) || (u(0) == 0xFE && u(1) == 0xFF))) {
    const bool big = u(0) == 0xFE;
    std::u16string wide;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      wide += static_cast<char16_t>(big ? (u(i) << 8) | u(i + 1) : (u(i + 1) << 8) | u(i));
    wide8 = Utf16ToUtf8(wide);
    return wide8;
  }
  return StripBom(bytes);
}

constexpr std::uint64_t kMaxLensfunFileBytes = 64u << 20;

// The markup of a lensfun file, read in one pass in place: `handler` hears of the text between
// tags (Text), each element's name with the rest of its tag (Open) and each element's end (Close,
// right after Open for a self-closing one), and may end the reading by returning false. The
// reading is lenient as the files are: an end tag closes the innermost open element whatever it
// names, an unterminated tag, comment or declaration ends the reading, and so does nesting deeper
// than kLensfunMaxDepth.
template <class THandler>
void ScanXml(std::string_view text, THandler& handler) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  int depth = 1;  // the document counts as a level of its own
  while (i < n) {
    const std::size_t lt = text.find('<', i);
    if (lt == std::string_view::npos) {
      handler.Text(Piece(text, i));
      return;
    }
    if (lt > i) handler.Text(Piece(text, i, lt - i));
    if (text.compare(lt, 4, "<!--") == 0) {
      const std::size_t end = text.find("-->", lt + 4);
      if (end == std::string_view::npos) return;
      i = end + 3;
      continue;
    }
    if (lt + 1 < n && (text[lt + 1] == '!' || text[lt + 1] == '?')) {
      const std::size_t end = text.find('>', lt + 2);
      if (end == std::string_view::npos) return;
      i = end + 1;
      continue;
    }
    const std::size_t gt = text.find('>', lt + 1);
    if (gt == std::string_view::npos) return;
    std::string_view tag = Piece(text, lt + 1, gt - lt - 1);
    i = gt + 1;
    if (!tag.empty() && tag[0] == '/') {
      if (depth > 1) {
        --depth;
        if (!handler.Close()) return;
      }
      continue;
    }
    bool selfClosing = false;
    if (!tag.empty() && tag.back() == '/') {
      selfClosing = true;
      tag.remove_suffix(1);
    }
    tag = Trimmed(tag);
    std::size_t p = 0;
    while (p < tag.size() && !IsBlank(tag[p])) ++p;
    if (!handler.Open(Piece(tag, 0, p), Piece(tag, p))) return;
    if (selfClosing) {
      if (!handler.Close()) return;
      continue;
    }
    // Deeper nesting than any lensfun file has ends the reading, so that nothing can be driven
    // arbitrarily deep by a file.
    if (depth > kLensfunMaxDepth) return;
    ++depth;
  }
}

// Each attribute of the rest of a tag, in order: body(name, raw value) until it returns false.
// A value runs to its closing quote or the tag's end; a name without a quoted value ends the list.
template <class TBody>
void ForEachAttr(std::string_view attrs, TBody&& body) {
  std::size_t p = 0;
  while (p < attrs.size()) {
    while (p < attrs.size() && IsBlank(attrs[p])) ++p;
    if (p >= attrs.size()) break;
    const std::size_t nameStart = p;
    while (p < attrs.size() && attrs[p] != '=' && !IsBlank(attrs[p])) ++p;
    const std::string_view name = Piece(attrs, nameStart, p - nameStart);
    std::size_t quote = p;
    while (quote < attrs.size() && attrs[quote] != '"' && attrs[quote] != '\'') ++quote;
    if (quote == attrs.size()) break;
    const char q = attrs[quote];
    std::size_t close = attrs.find(q, quote + 1);
    if (close == std::string_view::npos) close = attrs.size();
    if (!name.empty() && !body(name, Piece(attrs, quote + 1, close - quote - 1))) return;
    p = close + 1;
  }
}

// The attributes of one tag, the first of each name counting, values entity-decoded on demand.
class TTagAttrs {
 public:
  void Read(std::string_view attrs) {
    FList.clear();
    ForEachAttr(attrs, [this](std::string_view name, std::string_view value) {
      FList.emplace_back(name, value);
      return true;
    });
  }
  // The raw value of the first attribute of that name; nullopt when there is none.
  std::optional<std::string_view> Raw(std::string_view name) const {
    for (const auto& [n, v] : FList)
      if (n == name) return v;
    return std::nullopt;
  }
  // The decoded value ("" when there is none), valid until the next call.
  std::string_view Value(std::string_view name) {
    const auto raw = Raw(name);
    return raw ? Decoded(*raw, FScratch) : std::string_view();
  }

 private:
  std::vector<std::pair<std::string_view, std::string_view>> FList;
  std::string FScratch;
};

// The text of an element: the pieces of character data directly inside it, joined.
class TElementText {
 public:
  void Clear() {
    FView = {};
    FJoined.clear();
    FIsJoined = false;
  }
  void Add(std::string_view piece) {
    if (piece.empty()) return;
    if (!FIsJoined && FView.empty()) {
      FView = piece;
      return;
    }
    if (!FIsJoined) {
      FJoined.assign(FView);
      FIsJoined = true;
    }
    FJoined.append(piece);
  }
  std::string_view View() const { return FIsJoined ? std::string_view(FJoined) : FView; }

 private:
  std::string_view FView;
  std::string FJoined;
  bool FIsJoined = false;
};

// Builds the tree of a document.
class TTreeBuilder {
 public:
  explicit TTreeBuilder(TXNode& root) : FStack{&root} {}
  void Text(std::string_view text) { FStack.back()->Text.append(text); }
  bool Open(std::string_view name, std::string_view attrs) {
    auto node = std::make_unique<TXNode>(std::string(name));
    ForEachAttr(attrs, [&node](std::string_view n, std::string_view v) {
      std::string scratch;
      node->Attrs.emplace_back(std::string(n), std::string(Decoded(v, scratch)));
      return true;
    });
    TXNode* raw = node.get();
    FStack.back()->Children.push_back(std::move(node));
    FStack.push_back(raw);
    return true;
  }
  bool Close() {
    FStack.pop_back();
    return true;
  }

 private:
  std::vector<TXNode*> FStack;
};

}  // namespace

std::string TXNode::Attr(const std::string& name) const {
  for (const auto& [n, v] : Attrs)
    if (n == name) return v;
  return "";
}

std::string_view TXNode::AttrView(std::string_view name) const {
  for (const auto& [n, v] : Attrs)
    if (n == name) return v;
  return {};
}

const TXNode* TXNode::Child(const std::string& name) const {
  for (const auto& c : Children)
    if (c->Name == name) return c.get();
  return nullptr;
}

std::unique_ptr<TXNode> ParseXml(std::string_view text) {
  auto root = std::make_unique<TXNode>("#root");
  TTreeBuilder builder(*root);
  ScanXml(text, builder);
  return root;
}

namespace {

// A decimal "-12.375" whose digits and power of ten are exact doubles: their quotient, rounded
// once, is the nearest double to the text, as any correct reading gives it. Else nullopt.
std::optional<double> SimpleDecimal(std::string_view t) {
  static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::size_t i = 0;
  const bool negative = !t.empty() && t[0] == '-';
  if (negative) ++i;
  std::uint64_t digits = 0;
  int count = 0;
  int fraction = -1;  // digits after the point; -1 before it
  const std::size_t first = i;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (IsDigit(c)) {
      if (++count > 18) return std::nullopt;
      digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
      if (fraction >= 0) ++fraction;
    } else if (c == '.' && fraction < 0 && i > first) {
      fraction = 0;
    } else {
      return std::nullopt;
    }
  }
  if (count == 0 || fraction == 0 || digits > (std::uint64_t{1} << 53)) return std::nullopt;
  const double v = fraction > 0 ? static_cast<double>(digits) / kTens[fraction] : static_cast<double>(digits);
  return negative ? -v : v;
}

}  // namespace

double ParseLfFloat(std::string_view text, double defaultValue) {
  text = Trimmed(text);
  if (const auto v = SimpleDecimal(text)) return *v;
  const auto v = ParseDouble(text);
  return v && std::isfinite(*v) ? *v : defaultValue;
}

std::string NormalizeLfName(std::string_view text) {
  const std::string s = LowerAZ(TrimmedView(text));
  std::string out;
  out.reserve(s.size());
  bool pendingBlank = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool noBreakSpace = static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size() &&
                              static_cast<unsigned char>(s[i + 1]) == 0xA0;
    if (IsBlank(s[i]) || noBreakSpace) {
      if (noBreakSpace) ++i;
      pendingBlank = true;
      continue;
    }
    if (pendingBlank && !out.empty()) out += ' ';
    pendingBlank = false;
    out += s[i];
  }
  return out;
}

std::string TLfLens::FullName() const {
  if (Maker.empty() || StartsWithAZ(Display, Maker)) return Display;
  return Maker + " " + Display;
}

bool TLfLens::Has(TLfCalibKind kind) const {
  return std::any_of(Calibs.begin(), Calibs.end(), [&](const TLfCalib& c) { return c.Kind == kind; });
}

namespace {

// The first "lensdatabase" element of a file read as the markup streams by: its cameras, lenses
// and mounts, each added once its element ends (or the reading does), as a tree of the file would
// give them. Texts are pieces of the file's bytes until a kept value is made of them.
class TLensfunReader {
 public:
  TLensfunReader(std::vector<TLfCamera>& cameras, std::vector<std::unique_ptr<TLfLens>>& lenses,
                 std::map<std::string, std::vector<std::string>>& compat)
      : FCameras(cameras), FLenses(lenses), FCompat(compat) {}

  void Text(std::string_view text) {
    if (FLevel == 3 && FChild != kcNone && FChild != kcCalibration) FText.Add(text);
  }

  bool Open(std::string_view name, std::string_view attrs) {
    ++FLevel;
    if (FLevel == 1) {
      if (!FInDatabase && Is(name, "lensdatabase")) FInDatabase = true;
      else FSkipTop = true;
    }
    if (FLevel == 1 || (FLevel > 1 && (!FInDatabase || FSkipTop))) return true;
    if (FLevel == 2) OpenEntry(name);
    else if (FLevel == 3) OpenChild(name, attrs);
    else if (FLevel == 4 && FChild == kcCalibration) ReadCalibration(name, attrs);
    return true;
  }

  bool Close() {
    const int level = FLevel--;
    if (level == 1) {
      const bool wasDatabase = !FSkipTop;
      FSkipTop = false;
      // Only the first database element is read: nothing after it counts.
      return !wasDatabase;
    }
    if (!FInDatabase || FSkipTop) return true;
    if (level == 3) CloseChild();
    else if (level == 2) CloseEntry();
    return true;
  }

  // The elements left open when the reading ends, ended as they are.
  void Finish() {
    while (FLevel > 0)
      if (!Close()) break;
  }

 private:
  enum TEntry { keNone, keMount, keCamera, keLens };
  enum TChild { kcNone, kcName, kcCompat, kcMaker, kcModel, kcMount, kcCropFactor, kcAspect, kcType, kcCalibration };

  void OpenEntry(std::string_view name) {
    FEntry = Is(name, "mount") ? keMount : Is(name, "camera") ? keCamera : Is(name, "lens") ? keLens : keNone;
    FChild = kcNone;
    if (FEntry == keMount) {
      FMountName.reset();
      FMountCompat.clear();
    } else if (FEntry == keCamera) {
      FCamera = TLfCamera();
      FMakersNoLang.clear();
      FModelsNoLang.clear();
      FHasMount = FHasCrop = false;
    } else if (FEntry == keLens) {
      FLens = std::make_unique<TLfLens>();
      FLens->CropFactor = 0;
      FMaker.reset();
      FModel.reset();
      FMakerLang.reset();
      FModelLang.reset();
      FDisplay.reset();
    }
  }

  void OpenChild(std::string_view name, std::string_view attrs) {
    FChild = kcNone;
    FText.Clear();
    FNoLang = FEnglish = false;
    switch (FEntry) {
      case keNone:
        return;
      case keMount:
        if (Is(name, "name")) FChild = kcName;
        else if (Is(name, "compat")) FChild = kcCompat;
        return;
      case keCamera:
        if (Is(name, "maker")) FChild = kcMaker;
        else if (Is(name, "model")) FChild = kcModel;
        else if (Is(name, "mount") && !FHasMount) FChild = kcMount;
        else if (Is(name, "cropfactor") && !FHasCrop) FChild = kcCropFactor;
        break;
      case keLens:
        if (Is(name, "maker")) FChild = kcMaker;
        else if (Is(name, "model")) FChild = kcModel;
        else if (Is(name, "mount")) FChild = kcMount;
        else if (Is(name, "cropfactor")) FChild = kcCropFactor;
        else if (Is(name, "aspect-ratio")) FChild = kcAspect;
        else if (Is(name, "type")) FChild = kcType;
        else if (Is(name, "calibration")) FChild = kcCalibration;
        else if (Is(name, "focal")) ReadFocal(attrs);
        break;
    }
    if (FChild == kcMaker || FChild == kcModel) {
      FAttrs.Read(attrs);
      const std::string_view lang = FAttrs.Value("lang");
      FNoLang = lang.empty();
      FEnglish = Is(lang, "en");
    }
  }

  void ReadFocal(std::string_view attrs) {
    FAttrs.Read(attrs);
    std::string lo(FAttrs.Value("min"));
    if (lo.empty()) lo = FAttrs.Value("value");
    std::string hi(FAttrs.Value("max"));
    if (hi.empty()) hi = FAttrs.Value("value");
    FLens->FocalMin = ParseLfFloat(lo, 0);
    FLens->FocalMax = ParseLfFloat(hi, 0);
  }

  // The attributes a calibration reads, in the slots of CalibSlot.
  enum TCalibSlot {
    csModel, csFocal, csAperture, csDistance, csA, csB, csC, csKr, csKb, csVr, csCr, csBr, csVb, csCb, csBb, csK1,
    csK2, csK3, csCount
  };
  static int CalibSlot(std::string_view n) {
    switch (n.size()) {
      case 1:
        return n[0] == 'a' ? csA : n[0] == 'b' ? csB : n[0] == 'c' ? csC : -1;
      case 2:
        switch ((n[0] << 8) | n[1]) {
          case ('k' << 8) | 'r': return csKr;
          case ('k' << 8) | 'b': return csKb;
          case ('v' << 8) | 'r': return csVr;
          case ('c' << 8) | 'r': return csCr;
          case ('b' << 8) | 'r': return csBr;
          case ('v' << 8) | 'b': return csVb;
          case ('c' << 8) | 'b': return csCb;
          case ('b' << 8) | 'b': return csBb;
          case ('k' << 8) | '1': return csK1;
          case ('k' << 8) | '2': return csK2;
          case ('k' << 8) | '3': return csK3;
          default: return -1;
        }
      case 5:
        return Is(n, "model") ? csModel : Is(n, "focal") ? csFocal : -1;
      case 8:
        return Is(n, "aperture") ? csAperture : Is(n, "distance") ? csDistance : -1;
      default:
        return -1;
    }
  }

  void ReadCalibration(std::string_view name, std::string_view attrs) {
    TLfCalib cal;
    if (Is(name, "distortion")) cal.Kind = lckDist;
    else if (Is(name, "tca")) cal.Kind = lckTca;
    else if (Is(name, "vignetting")) cal.Kind = lckVig;
    else return;
    // One pass over the tag: the first attribute of each name counts.
    std::array<std::string_view, csCount> raw{};
    unsigned seen = 0;
    ForEachAttr(attrs, [&raw, &seen](std::string_view n, std::string_view v) {
      const int slot = CalibSlot(n);
      if (slot >= 0 && (seen & (1u << slot)) == 0) {
        seen |= 1u << slot;
        raw[static_cast<std::size_t>(slot)] = v;
      }
      return true;
    });
    std::string scratch;
    cal.Model = Decoded(raw[csModel], scratch);
    if (cal.Model.empty() || Is(cal.Model, "none")) return;
    auto term = [&raw, &scratch](TCalibSlot slot, double def) {
      return ParseLfFloat(Decoded(raw[slot], scratch), def);
    };
    cal.Focal = term(csFocal, 0);
    cal.Aperture = term(csAperture, 0);
    cal.Distance = term(csDistance, 1000);
    if (cal.Kind == lckDist && Is(cal.Model, "ptlens")) {
      cal.P = {term(csA, 0), term(csB, 0), term(csC, 0), 0, 0, 0};
    } else if (cal.Kind == lckTca && Is(cal.Model, "linear")) {
      cal.P = {term(csKr, 1), term(csKb, 1), 0, 0, 0, 0};
    } else if (cal.Kind == lckTca) {
      cal.P = {term(csVr, 1), term(csCr, 0), term(csBr, 0), term(csVb, 1), term(csCb, 0), term(csBb, 0)};
    } else {
      cal.P = {term(csK1, 0), term(csK2, 0), term(csK3, 0), 0, 0, 0};
    }
    FLens->Calibs.push_back(std::move(cal));
  }

  // A name in several languages: the last without a language stands first, then the others in order.
  static void AddName(std::vector<std::string>& noLang, std::vector<std::string>& lang, bool isNoLang,
                      std::string text) {
    (isNoLang ? noLang : lang).push_back(std::move(text));
  }

  void CloseChild() {
    const TChild child = FChild;
    FChild = kcNone;
    const std::string_view text = FText.View();
    if (FEntry == keMount) {
      if (child == kcName && !FMountName) FMountName = NormalizedText(text);
      else if (child == kcCompat) FMountCompat.push_back(NormalizedText(text));
    } else if (FEntry == keCamera) {
      switch (child) {
        case kcMaker:
          AddName(FMakersNoLang, FCamera.Makers, FNoLang, CleanText(text));
          break;
        case kcModel:
          AddName(FModelsNoLang, FCamera.Models, FNoLang, CleanText(text));
          break;
        case kcMount:
          FCamera.Mount = NormalizedText(text);
          FHasMount = true;
          break;
        case kcCropFactor:
          FCamera.CropFactor = ParseLfFloat(text, 0);
          FHasCrop = true;
          break;
        default:
          break;
      }
    } else if (FEntry == keLens) {
      TLfLens& lens = *FLens;
      switch (child) {
        case kcMaker:
          if (FNoLang) FMaker = CleanText(text);
          else if (!FMakerLang) FMakerLang = CleanText(text);
          break;
        case kcModel:
          if (FNoLang) FModel = CleanText(text);
          else if (!FModelLang) FModelLang = CleanText(text);
          if (FEnglish) FDisplay = CleanText(text);
          break;
        case kcMount:
          lens.Mounts.push_back(NormalizedText(text));
          lens.MountNames.push_back(CleanText(text));
          break;
        case kcCropFactor:
          lens.CropFactor = ParseLfFloat(text, 0);
          break;
        case kcAspect: {
          const std::size_t colon = text.find(':');
          if (colon != std::string_view::npos) {
            const double a = ParseLfFloat(text.substr(0, colon), 0);
            const double b = ParseLfFloat(text.substr(colon + 1, 20), 0);
            lens.AspectRatio = a / std::max(1e-6, b);
          } else {
            lens.AspectRatio = ParseLfFloat(text, 1.5);
          }
          break;
        }
        case kcType:
          lens.LensType = NormalizedText(text);
          break;
        default:
          break;
      }
    }
  }

  void CloseEntry() {
    const TEntry entry = FEntry;
    FEntry = keNone;
    if (entry == keMount) {
      if (!FMountName) return;
      std::vector<std::string>& into = FCompat[*FMountName];
      for (std::string& c : FMountCompat) into.push_back(std::move(c));
    } else if (entry == keCamera) {
      TLfCamera& cam = FCamera;
      cam.Makers.insert(cam.Makers.begin(), std::make_move_iterator(FMakersNoLang.rbegin()),
                        std::make_move_iterator(FMakersNoLang.rend()));
      cam.Models.insert(cam.Models.begin(), std::make_move_iterator(FModelsNoLang.rbegin()),
                        std::make_move_iterator(FModelsNoLang.rend()));
      if (!cam.Makers.empty() && !cam.Models.empty()) FCameras.push_back(std::move(cam));
    } else if (entry == keLens) {
      TLfLens& lens = *FLens;
      if (FMaker) lens.Maker = std::move(*FMaker);
      else if (FMakerLang) lens.Maker = std::move(*FMakerLang);
      if (FModel) lens.Model = std::move(*FModel);
      else if (FModelLang) lens.Model = std::move(*FModelLang);
      lens.Display = FDisplay ? std::move(*FDisplay) : lens.Model;
      if (lens.CropFactor <= 0) lens.CropFactor = 1;
      if (lens.FocalMin <= 0) {
        bool any = false;
        for (const auto& cal : lens.Calibs) {
          if (cal.Focal <= 0) continue;
          lens.FocalMin = any ? std::min(lens.FocalMin, cal.Focal) : cal.Focal;
          lens.FocalMax = std::max(lens.FocalMax, cal.Focal);
          any = true;
        }
      }
      if (lens.FocalMin > lens.FocalMax) lens.FocalMax = lens.FocalMin;
      // A blank ends a token, so the tokens of the maker, a blank and a name are the maker's
      // followed by the name's.
      const std::vector<std::string> maker = LensNameTokens(lens.Maker);
      std::vector<std::string> model = LensNameTokens(lens.Model);
      std::vector<std::string> display = lens.Display == lens.Model ? model : LensNameTokens(lens.Display);
      std::vector<std::string> makerModel = maker;
      makerModel.insert(makerModel.end(), model.begin(), model.end());
      std::vector<std::string> makerDisplay = maker;
      makerDisplay.insert(makerDisplay.end(), display.begin(), display.end());
      lens.NameTokens = {std::move(model), std::move(display), std::move(makerModel), std::move(makerDisplay)};
      lens.NameTokensCut = true;
      FLenses.push_back(std::move(FLens));
    }
  }

  std::vector<TLfCamera>& FCameras;
  std::vector<std::unique_ptr<TLfLens>>& FLenses;
  std::map<std::string, std::vector<std::string>>& FCompat;

  int FLevel = 0;             // elements open; 1 is the document's own element
  bool FInDatabase = false;   // the first database element has begun
  bool FSkipTop = false;      // the document's element open now is not that one
  TEntry FEntry = keNone;     // the database's element open now
  TChild FChild = kcNone;     // the entry's element open now, when it is one that is read
  bool FNoLang = false, FEnglish = false;
  TElementText FText;
  TTagAttrs FAttrs;

  std::optional<std::string> FMountName;
  std::vector<std::string> FMountCompat;
  TLfCamera FCamera;
  std::vector<std::string> FMakersNoLang, FModelsNoLang;
  bool FHasMount = false, FHasCrop = false;
  std::unique_ptr<TLfLens> FLens;
  std::optional<std::string> FMaker, FModel, FMakerLang, FModelLang, FDisplay;
};

}  // namespace

void TLensfunDb::ReadText(std::string_view text) {
  TLensfunReader reader(FCameras, FLenses, FCompat);
  ScanXml(text, reader);
  reader.Finish();
}

void TLensfunDb::LoadText(const std::string& text) {
  try {
    ReadText(text);
  } catch (...) {
    // A file that fails part way keeps what it added, indexed.
    IndexLenses();
    throw;
  }
  IndexLenses();
}

void TLensfunDb::Absorb(TLensfunDb&& part) {
  FCameras.insert(FCameras.end(), std::make_move_iterator(part.FCameras.begin()),
                  std::make_move_iterator(part.FCameras.end()));
  FLenses.insert(FLenses.end(), std::make_move_iterator(part.FLenses.begin()),
                 std::make_move_iterator(part.FLenses.end()));
  for (auto& [mount, compat] : part.FCompat) {
    std::vector<std::string>& into = FCompat[mount];
    into.insert(into.end(), std::make_move_iterator(compat.begin()), std::make_move_iterator(compat.end()));
  }
  part = TLensfunDb();
}

namespace {

std::vector<std::string> SortedMounts(const TLfLens& lens) {
  std::vector<std::string> mounts = lens.Mounts;
  std::sort(mounts.begin(), mounts.end());
  return mounts;
}

std::string ShortestNumber(double value) {
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

}  // namespace

void TLensfunDb::IndexLenses() {
  // Lenses of the same Id: the last loaded is the one the Id stands for (as ever); the earlier
  // ones get keys of their own, so that each can be chosen.
  FIds.clear();
  std::map<std::string, std::vector<TLfLens*>> byId;
  std::map<std::string, std::vector<TLfLens*>> byName;
  for (const auto& lens : FLenses) {
    FIds[lens->Id()] = lens.get();
    byId[lens->Id()].push_back(lens.get());
    byName[LowerAZ(lens->FullName())].push_back(lens.get());
  }
  for (auto& [id, group] : byId) {
    for (std::size_t i = 0; i < group.size(); ++i) {
      TLfLens& lens = *group[i];
      if (i + 1 == group.size()) {
        lens.Key = id;
        continue;
      }
      std::string mounts;
      for (const std::string& m : SortedMounts(lens)) mounts += (mounts.empty() ? "" : ",") + m;
      const std::string key = id + "|" + mounts + "|" + ShortestNumber(lens.CropFactor);
      // Entries alike in all of it still get keys apart.
      lens.Key = key;
      for (int n = 2; FIds.count(lens.Key) != 0; ++n) lens.Key = key + "#" + std::to_string(n);
      FIds[lens.Key] = &lens;
    }
  }
  for (auto& [name, group] : byName) {
    std::uint8_t tells = 0;
    for (const TLfLens* other : group) {
      if (SortedMounts(*other) != SortedMounts(*group.front())) tells |= lfTellMount;
      if (std::abs(other->CropFactor - group.front()->CropFactor) > 1e-9) tells |= lfTellCrop;
    }
    if (tells == 0)
      for (const TLfLens* other : group)
        if (other->Model != group.front()->Model) tells |= lfTellModel;
    for (TLfLens* lens : group) lens->Tells = tells;
  }
}

void TLensfunDb::LoadFolder(const std::string& folder) {
  if (!DirectoryExists(folder)) return;
  std::vector<std::string> files;
  for (const std::string& path : ListFolderFiles(folder))
    if (ExtractFileExt(path) == ".xml") files.push_back(path);
  // Directory order is arbitrary here, and it decides which duplicate lens wins.
  std::sort(files.begin(), files.end());
  // A photo's first render waits for the database, which is read beside the photo's decode and
  // develop: each file into a part of its own, on this thread and on any core those leave idle,
  // and the parts join in name order (the same database for any number of threads), indexed once
  // at the end.
  // The largest files are taken first, so that no core is left reading a large one alone at the end.
  std::vector<std::uintmax_t> sizes(files.size(), 0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(files[i], ec);
    if (!ec) sizes[i] = size;
  }
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&sizes](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  std::vector<TLensfunDb> parts(files.size());
  ParallelRowsAside(static_cast<std::int64_t>(files.size()), [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t k = begin; k < end; ++k) {
      const std::size_t i = order[static_cast<std::size_t>(k)];
      const auto bytes = TryReadFileBytes(files[i], kMaxLensfunFileBytes);
      if (!bytes) continue;
      try {
        std::string wide8;
        parts[i].ReadText(DecodeFileText(*bytes, wide8));
      } catch (const std::exception&) {
        // A file that fails part way keeps what it added.
      }
    }
  });
  for (TLensfunDb& part : parts) Absorb(std::move(part));
  IndexLenses();
}

std::string FindLensfunFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path dir = exe.parent_path();
    if (DirectoryExists((dir / "lensfun").string())) return (dir / "lensfun").string();
    std::filesystem::path up = dir.parent_path();
    for (int level = 0; level < 6 && !up.empty(); ++level) {
      for (const char* sub : {"libs/lensfun/db", "src/libs/lensfun/db"})
        if (DirectoryExists((up / sub).string())) return (up / sub).string();
      if (up == up.parent_path()) break;
      up = up.parent_path();
    }
  }
  for (const char* system : {"/usr/share/lensfun/version_1", "/usr/local/share/lensfun/version_1"})
    if (DirectoryExists(system)) return system;
  return "";
}

const TLensfunDb* LensfunDatabase() {
  static std::mutex lock;
  static bool tried = false;
  static std::unique_ptr<TLensfunDb> db;
  std::lock_guard<std::mutex> g(lock);
  if (!tried) {
    tried = true;
    const std::string folder = FindLensfunFolder();
    if (!folder.empty()) {
      auto loaded = std::make_unique<TLensfunDb>();
      loaded->LoadFolder(folder);
      if (loaded->LensCount() > 0) db = std::move(loaded);
    }
  }
  return db.get();
}

bool TLensfunDb::FindCamera(const std::string& make, const std::string& model, TLfCamera& camera) const {
  const std::string mk = NormalizeLfName(make);
  const std::string md = NormalizeLfName(model);
  if (mk.empty() || md.empty()) return false;
  auto starts = [](const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; };
  for (const TLfCamera& cam : FCameras) {
    std::vector<std::string> makers;
    for (const auto& m : cam.Makers) makers.push_back(NormalizeLfName(m));
    const bool makerFits = std::any_of(makers.begin(), makers.end(), [&](const std::string& m) {
      return m == mk || starts(m, mk + " ") || starts(mk, m + " ");
    });
    if (!makerFits) continue;
    for (const auto& rawModel : cam.Models) {
      const std::string d = NormalizeLfName(rawModel);
      for (const auto& m : makers) {
        if (d == md || d == m + " " + md || m + " " + d == md) {
          camera = cam;
          return true;
        }
      }
    }
  }
  return false;
}

namespace {

// The order lenses are listed in: by maker, then by full name.
bool ListedBefore(const TLfLens* a, const TLfLens* b) {
  const int byMaker = CompareTextAZ(a->Maker, b->Maker);
  if (byMaker != 0) return byMaker < 0;
  return CompareTextAZ(a->FullName(), b->FullName()) < 0;
}

}  // namespace

std::vector<const TLfLens*> TLensfunDb::FittingLenses(const TLfCamera& camera, bool hasCamera) const {
  std::vector<std::string> mounts;
  if (hasCamera && !camera.Mount.empty()) {
    mounts.push_back(camera.Mount);
    if (auto it = FCompat.find(camera.Mount); it != FCompat.end())
      mounts.insert(mounts.end(), it->second.begin(), it->second.end());
  }
  std::vector<const TLfLens*> out;
  for (const auto& lens : FLenses) {
    if (lens->Calibs.empty()) continue;
    if (!mounts.empty()) {
      const bool fits = std::any_of(lens->Mounts.begin(), lens->Mounts.end(), [&](const std::string& m) {
        return std::find(mounts.begin(), mounts.end(), m) != mounts.end();
      });
      if (!fits) continue;
    }
    if (hasCamera && camera.CropFactor > 0.01 && camera.CropFactor < 0.96 * lens->CropFactor) continue;
    out.push_back(lens.get());
  }
  return out;
}

std::vector<const TLfLens*> TLensfunDb::LensesFor(const TLfCamera& camera, bool hasCamera) const {
  std::vector<const TLfLens*> out = FittingLenses(camera, hasCamera);
  // Stable, so lenses equal in both keys keep their load order and results are the same every run.
  std::stable_sort(out.begin(), out.end(), ListedBefore);
  return out;
}

const TLfLens* TLensfunDb::LensById(const std::string& id) const {
  const auto it = FIds.find(id);
  return it == FIds.end() ? nullptr : it->second;
}

std::vector<std::string> LensNameTokens(const std::string& name) {
  const std::string s = LowerAZ(name);
  std::vector<std::string> tokens;
  std::string cur;
  bool number = false;
  auto flush = [&] {
    if (!cur.empty() && cur != "f") tokens.push_back(cur);
    cur.clear();
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (IsDigit(c)) {
      if (!cur.empty() && !number) flush();
      cur += c;
      number = true;
    } else if (c == '.' && !cur.empty() && number && i + 1 < s.size() && IsDigit(s[i + 1])) {
      cur += c;
    } else if (IsLetter(c)) {
      if (!cur.empty() && number) flush();
      cur += c;
      number = false;
    } else {
      flush();
    }
  }
  flush();
  return tokens;
}

namespace {

// LensNameScore of two names already cut into their tokens.
int LensNameScoreOf(const std::vector<std::string>& ta, const std::vector<std::string>& tb) {
  if (ta.empty() || tb.empty()) return 0;
  std::vector<bool> used(tb.size(), false);
  for (const auto& t : ta) {
    bool found = false;
    for (std::size_t j = 0; j < tb.size(); ++j) {
      if (!used[j] && tb[j] == t) {
        used[j] = true;
        found = true;
        break;
      }
    }
    if (!found) return 0;
  }
  const double score = std::nearbyint(200.0 * static_cast<double>(ta.size()) / static_cast<double>(ta.size() + tb.size()));
  return std::max(1, static_cast<int>(score));
}

}  // namespace

int LensNameScore(const std::string& a, const std::string& b) {
  return LensNameScoreOf(LensNameTokens(a), LensNameTokens(b));
}

const TLfLens* TLensfunDb::FindLens(const TLfCamera& camera, bool hasCamera, const std::string& lensName,
                                    double focal) const {
  if (TrimBlanks(lensName).empty()) return nullptr;
  // The photo's lens name is cut into tokens once, not for each lens it is held against.
  const std::vector<std::string> tokens = LensNameTokens(lensName);
  const TLfLens* best = nullptr;
  int bestScore = 0;
  // The lenses in load order, not sorted: of those that score best, the one listed first wins,
  // as in the list the picker shows (whose order keeps the load order among equals).
  for (const TLfLens* lens : FittingLenses(camera, hasCamera)) {
    if (focal > 0 && lens->FocalMin > 0 && (focal < lens->FocalMin * 0.99 || focal > lens->FocalMax * 1.01)) continue;
    // The lens's names as cut when its file was read (here for a lens read only in part).
    std::array<std::vector<std::string>, 4> cut;
    const std::array<std::vector<std::string>, 4>* names = &lens->NameTokens;
    if (!lens->NameTokensCut) {
      cut = {LensNameTokens(lens->Model), LensNameTokens(lens->Display), LensNameTokens(lens->Maker + " " + lens->Model),
             LensNameTokens(lens->Maker + " " + lens->Display)};
      names = &cut;
    }
    int score = std::max(LensNameScoreOf(tokens, (*names)[0]), LensNameScoreOf(tokens, (*names)[1]));
    if (score == 0) score = std::max(LensNameScoreOf(tokens, (*names)[2]), LensNameScoreOf(tokens, (*names)[3]));
    if (score > bestScore || (score > 0 && score == bestScore && ListedBefore(lens, best))) {
      bestScore = score;
      best = lens;
    }
  }
  return best;
}

bool InterpolateCalib(const TLfLens& lens, TLfCalibKind kind, double focal, std::string& model,
                      std::array<double, 6>& p) {
  const TLfCalib* first = nullptr;
  for (const auto& c : lens.Calibs)
    if (c.Kind == kind) {
      first = &c;
      break;
    }
  if (first == nullptr) return false;
  model = first->Model;
  const TLfCalib* lower = nullptr;
  const TLfCalib* upper = nullptr;
  for (const auto& c : lens.Calibs) {
    if (c.Kind != kind || c.Model != model) continue;
    if (c.Focal <= focal && (lower == nullptr || c.Focal > lower->Focal)) lower = &c;
    if (c.Focal >= focal && (upper == nullptr || c.Focal < upper->Focal)) upper = &c;
  }
  if (lower == nullptr && upper == nullptr) return false;
  const bool both = lower != nullptr && upper != nullptr;
  if (lower == nullptr) lower = upper;
  if (upper == nullptr) upper = lower;
  const double fl = lower->Focal;
  const double fu = upper->Focal;
  if (both && std::fabs(fu - fl) >= 1e-9) {
    const double t = (focal - fl) / (fu - fl);
    for (int i = 0; i < 6; ++i) {
      const bool scaled = kind == lckDist || (kind == lckTca && model != "linear" && (i == 1 || i == 2 || i == 4 || i == 5));
      const double pl = lower->P[static_cast<std::size_t>(i)];
      const double pu = upper->P[static_cast<std::size_t>(i)];
      // Terms that scale with the focal length are interpolated in that form; a focal length
      // of 0 has none to scale by.
      if (scaled && std::fabs(focal) >= 1e-9) p[static_cast<std::size_t>(i)] = (pl * fl + (pu * fu - pl * fl) * t) / focal;
      else p[static_cast<std::size_t>(i)] = pl + (pu - pl) * t;
    }
  } else {
    p = lower->P;
  }
  return true;
}

bool InterpolateVignetting(const TLfLens& lens, double focal, double aperture, double distance,
                           std::array<double, 3>& k) {
  const double span = lens.FocalMax - lens.FocalMin;
  auto fc = [&](double f) { return span > 0 ? (f - lens.FocalMin) / span : f; };
  const double x = fc(focal), y = 4 / aperture, z = 0.1 / distance;
  double sum[3] = {0, 0, 0};
  double weights = 0;
  double nearest = INFINITY;
  for (const auto& c : lens.Calibs) {
    if (c.Kind != lckVig || c.Model != "pa" || c.Aperture <= 0 || c.Distance <= 0) continue;
    const double d = std::sqrt(std::pow(fc(c.Focal) - x, 2) + std::pow(4 / c.Aperture - y, 2) +
                               std::pow(0.1 / c.Distance - z, 2));
    if (d < 1e-4) {
      k = {c.P[0], c.P[1], c.P[2]};
      return true;
    }
    const double w = 1 / std::pow(d, 3.5);
    for (int i = 0; i < 3; ++i) sum[i] += w * c.P[static_cast<std::size_t>(i)];
    weights += w;
    nearest = std::min(nearest, d);
  }
  if (weights <= 0 || nearest > 1) return false;
  k = {sum[0] / weights, sum[1] / weights, sum[2] / weights};
  return true;
}

TLensModel LensfunModel(const TLfLens* lens, double cropFactor, double focal, double aperture, double distance,
                        int width, int height) {
  TLensModel model;
  if (lens == nullptr || width <= 0 || height <= 0) return model;
  if (cropFactor <= 0) cropFactor = lens->CropFactor;
  if (focal <= 0) {
    for (const auto& c : lens->Calibs)
      if (c.Focal > 0) {
        focal = c.Focal;
        break;
      }
    if (focal <= 0) return model;
  }
  const double kh = std::hypot(lens->AspectRatio, 1.0) * lens->CropFactor / cropFactor;
  const double kv = lens->CropFactor / cropFactor;
  std::string name;
  std::array<double, 6> p{};
  if (lens->LensType == "rectilinear" && InterpolateCalib(*lens, lckDist, focal, name, p)) {
    if (name == "ptlens")
      model.Dist = SampleLensTable([&](double r) {
        const double x = r * kh;
        return p[0] * x * x * x + p[1] * x * x + p[2] * x + 1 - p[0] - p[1] - p[2];
      });
    else if (name == "poly3")
      model.Dist = SampleLensTable([&](double r) {
        const double x = r * kh;
        return 1 - p[0] + p[0] * x * x;
      });
    else if (name == "poly5")
      model.Dist = SampleLensTable([&](double r) {
        const double x = r * kh;
        return 1 + p[0] * x * x + p[1] * x * x * x * x;
      });
  }
  if (InterpolateCalib(*lens, lckTca, focal, name, p)) {
    if (name == "linear") {
      model.TcaR = SampleLensTable([&](double) { return p[0]; });
      model.TcaB = SampleLensTable([&](double) { return p[1]; });
    } else if (name == "poly3") {
      model.TcaR = SampleLensTable([&](double r) {
        const double x = r * kh;
        return p[2] * x * x + p[1] * x + p[0];
      });
      model.TcaB = SampleLensTable([&](double r) {
        const double x = r * kh;
        return p[5] * x * x + p[4] * x + p[3];
      });
    }
  }
  std::array<double, 3> k{};
  if (aperture > 0 && InterpolateVignetting(*lens, focal, aperture, distance > 0 ? distance : 1000, k)) {
    model.Vig = SampleLensTable([&](double r) {
      const double u = (r * kv) * (r * kv);
      return 1 / std::max(0.05, 1 + k[0] * u + k[1] * u * u + k[2] * u * u * u);
    });
  }
  // Extreme calibration terms must never put non-finite values into the renderers' tables.
  for (auto* table : {&model.Dist, &model.TcaR, &model.TcaB, &model.Vig})
    if (!AllFinite(*table)) table->clear();
  return model;
}

}  // namespace orvid
