// The edit keys' rows are the only place their ranges, defaults, steps and track colours are
// written: the program's sources are read for a copy of a row's numbers beside the row's key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/UEditKeys.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

// The folders of the program's own code; the tests set values on purpose.
constexpr const char* kProgramFolders[] = {"app", "controls", "core", "decode", "develop", "export", "panels", "presets", "render"};
// The rows themselves.
constexpr const char* kAllowed[] = {"core/UEditKeys.h"};

// A source file's text twice, each of the same length: without comments, and without comments or
// the contents of string and character literals.
struct TSourceViews {
  std::string Code;
  std::string Bare;
};

TSourceViews SplitSource(const std::string& text) {
  TSourceViews v{text, text};
  enum { kCode, kLine, kBlock, kString, kChar } state = kCode;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    auto blank = [&](bool code) {
      if (c == '\n') return;
      v.Bare[i] = ' ';
      if (code) v.Code[i] = ' ';
    };
    switch (state) {
      case kCode:
        if (c == '/' && next == '/') {
          state = kLine;
          blank(true);
        } else if (c == '/' && next == '*') {
          state = kBlock;
          blank(true);
          v.Code[i + 1] = v.Bare[i + 1] = ' ';
          ++i;
        } else if (c == '"') {
          state = kString;
        } else if (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1])))) {
          state = kChar;  // not a digit separator
        }
        break;
      case kLine:
        if (c == '\n') state = kCode;
        else blank(true);
        break;
      case kBlock:
        if (c == '*' && next == '/') {
          blank(true);
          v.Code[i + 1] = v.Bare[i + 1] = ' ';
          ++i;
          state = kCode;
        } else {
          blank(true);
        }
        break;
      case kString:
      case kChar:
        if (c == '\\') {
          blank(false);
          if (i + 1 < text.size()) {
            ++i;
            if (text[i] != '\n') v.Bare[i] = ' ';
          }
        } else if ((state == kString && c == '"') || (state == kChar && c == '\'')) {
          state = kCode;
        } else {
          blank(false);
        }
        break;
    }
  }
  return v;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A number literal outside strings, and whether it multiplies or divides (a scale, such as the
// percent of a slider, and no bound or default).
struct TLiteral {
  double Value;
  bool Scale;
  bool Hex;
};

std::vector<TLiteral> Literals(const std::string& bare) {
  static const std::regex number(R"((0[xX][0-9a-fA-F']+|(?:\d[\d']*\.?[\d']*|\.\d[\d']*)(?:[eE][+-]?\d+)?)[uUlLfF]*)");
  std::vector<TLiteral> out;
  for (auto it = std::sregex_iterator(bare.begin(), bare.end(), number); it != std::sregex_iterator(); ++it) {
    const std::size_t at = static_cast<std::size_t>(it->position(0));
    const std::size_t end = at + static_cast<std::size_t>(it->length(0));
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(bare[at - 1])) || bare[at - 1] == '_' || bare[at - 1] == '.'))
      continue;  // part of a name or of another number
    std::string digits = (*it)[1].str();
    digits.erase(std::remove(digits.begin(), digits.end(), '\''), digits.end());
    const bool hex = digits.size() > 1 && (digits[1] == 'x' || digits[1] == 'X');
    const double value = hex ? static_cast<double>(std::strtoull(digits.c_str(), nullptr, 16)) : std::strtod(digits.c_str(), nullptr);
    std::size_t before = at;
    while (before > 0 && (bare[before - 1] == ' ' || bare[before - 1] == '-' || bare[before - 1] == '+' || bare[before - 1] == '(')) --before;
    std::size_t after = end;
    while (after < bare.size() && (bare[after] == ' ' || bare[after] == ')')) ++after;
    const bool scale = (before > 0 && (bare[before - 1] == '*' || bare[before - 1] == '/')) ||
                       (after < bare.size() && (bare[after] == '*' || bare[after] == '/'));
    out.push_back({value, scale, hex});
  }
  return out;
}

bool Same(double a, double b) { return std::fabs(std::fabs(a) - std::fabs(b)) <= 1e-9 * std::max(1.0, std::fabs(b)); }

// Where a row is named on a line: its name as a word in the code, or as a whole key in a string;
// a grading or mixer row also by the component of a GradeKey or MixerKey call.
struct TRowName {
  const TEditKeyDef* Row;
  std::string Needle;  // in lower case: a line without it cannot match
  std::regex Pattern;
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<TRowName> RowNames() {
  std::vector<TRowName> out;
  for (const TEditKeyDef& row : kEditKeys) {
    const std::string name(row.Name);
    out.push_back({&row, Lower(name), std::regex("(^|[^A-Za-z0-9_\"])" + name + "($|[^A-Za-z0-9_\"])", std::regex::icase)});
    out.push_back({&row, Lower(name), std::regex("\"(?:[gm][0-9]*\\.)?" + name + "\"")});
    for (const char* family : {"grade", "mix"}) {
      if (!name.starts_with(family)) continue;
      const std::string component = name.substr(name.size() - 3);
      const std::string call = std::string(family) == "grade" ? "GradeKey" : "MixerKey";
      out.push_back({&row, Lower(call), std::regex(call + "\\([^;]*\"" + component + "\"")});
    }
  }
  return out;
}

// The numbers of a row that would give a copy away: its range, default and step, but not 0 or 1,
// which any code is full of.
std::vector<double> Telling(const TEditKeyDef& row) {
  std::vector<double> out;
  for (double v : {row.Min, row.Max, row.Default, row.Step})
    if (!Same(v, 0) && !Same(v, 1) && std::none_of(out.begin(), out.end(), [&](double o) { return Same(o, v); }))
      out.push_back(v);
  return out;
}

// Every copy in the sources under `root`, as "file:line: what".
std::vector<std::string> CopiesOfRows(const fs::path& root) {
  const std::vector<TRowName> names = RowNames();
  std::vector<std::string> found;
  for (const char* folder : kProgramFolders) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      const std::string rel = fs::relative(e.path(), root).generic_string();
      if (std::find(std::begin(kAllowed), std::end(kAllowed), rel) != std::end(kAllowed)) continue;
      std::ifstream in(e.path(), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const TSourceViews views = SplitSource(text);
      const std::vector<std::string> code = Lines(views.Code), bare = Lines(views.Bare);
      for (std::size_t n = 0; n < code.size() && n < bare.size(); ++n) {
        if (bare[n].find_first_of("0123456789") == std::string::npos) continue;
        const std::string lower = Lower(code[n]);
        const std::vector<TLiteral> literals = Literals(bare[n]);
        // A row's two track colours together are telling wherever they stand; one alone is a colour
        // of the palette, which other controls draw with too.
        auto has = [&](std::uint32_t colour) {
          return std::any_of(literals.begin(), literals.end(),
                             [&](const TLiteral& l) { return l.Hex && l.Value == static_cast<double>(colour); });
        };
        for (const TEditKeyDef& row : kEditKeys)
          if ((row.TrackFrom != 0 || row.TrackTo != 0) && has(row.TrackFrom) && has(row.TrackTo))
            found.push_back(rel + ":" + std::to_string(n + 1) + ": the track colours of " + std::string(row.Name));
        for (const TRowName& rn : names) {
          if (lower.find(rn.Needle) == std::string::npos || !std::regex_search(code[n], rn.Pattern)) continue;
          for (const TLiteral& lit : literals) {
            if (lit.Scale || lit.Hex) continue;
            for (double v : Telling(*rn.Row))
              if (Same(lit.Value, v)) {
                std::ostringstream what;
                what << rel << ":" << n + 1 << ": " << lit.Value << " beside " << rn.Row->Name;
                found.push_back(what.str());
              }
          }
        }
      }
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

TEST(EditKeyCopies, NoRowIsWrittenAgainInTheProgram) {
  const std::vector<std::string> copies = CopiesOfRows(ORVID_SOURCE_DIR);
  std::string list;
  for (const std::string& c : copies) list += "\n  " + c;
  EXPECT_TRUE(copies.empty()) << "numbers of an edit key's row written outside core/UEditKeys.h:" << list;
}

// The reader itself: it finds what it looks for, and passes over comments, strings and scales.
TEST(EditKeyCopies, TheReaderTellsACopyFromItsLookalikes) {
  const fs::path root = fs::path(testing::TempDir()) / "edit-key-copies";
  fs::remove_all(root);
  for (const char* folder : kProgramFolders) fs::create_directories(root / folder);
  struct TCase {
    const char* source;
    bool copy;
  };
  const TCase cases[] = {
      {"blend = state->Num(ParamKey(scope, \"gradeBlend\"), 50.0);", true},
      {"case 3: return {ParamKey(scope, \"gradeBlend\"), 50, label};", true},
      {"double GrainSize = 25.0;", true},
      {"const double d = std::clamp(filterDensity, 0.0, 100.0);", true},
      {"sat = Num(state, GradeKey(zone, \"Sat\"), 100);", true},
      {"AddSlider(\"Temperatura\", 2000, 12000, 5500, 50, 0, 0xFF4A90D9, 0xFFF2A93B);", true},
      {"hue = Num(state, MixerKey(band, \"Hue\"), -100);", true},
      {"blend = KeyNum(state, scope, \"gradeBlend\");  // 50 by default", false},
      {"log(\"gradeBlend 50\");", false},
      {"grain = s.GrainSize / 100.0 * 3.0;", false},
      {"{5, \"Exposure Mode\"},", false},
      {"double GrainSize = EditKey(\"grainSize\").Default;", false},
      {"slider->SetTrackGradient(0xFF4A90D9u, 0xFFF2A93Bu);", true},
      {"{\"develop.curve.channel.blue\", \"develop.curve.hint.blue\", 0xFF4A90D9},", false},
  };
  for (const TCase& c : cases) {
    std::ofstream(root / "develop" / "Sample.cpp", std::ios::trunc) << "int x;\n" << c.source << "\n";
    const std::vector<std::string> copies = CopiesOfRows(root);
    EXPECT_EQ(!copies.empty(), c.copy) << c.source;
    for (const std::string& found : copies) EXPECT_TRUE(found.starts_with("develop/Sample.cpp:2: ")) << found;
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvid
