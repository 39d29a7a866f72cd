/*
 * Turns a table of compact text rows into presets and keeps the preset files on disk equal to it.
 * A row's spec is parsed into a snapshot of edit groups and values, and the row also gives the
 * preset its path, language key and order. Installing parses each row, compares the resulting JSON
 * with the file in place and saves where they differ. The paths gathered on the way then decide
 * which preset files are left over, so the writing pass must finish before the clean-up starts. An
 * edit to an installed file is overwritten by the next install, unless the file is read-only.
 */
#include "presets/UBuiltInPresets.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <unordered_set>
#include <utility>

#include "core/UFileUtil.h"
#include "core/UFormat.h"
#include "core/UJson.h"
#include "core/UNumText.h"
#include "core/UText.h"

namespace orvid {
namespace fs = std::filesystem;

namespace {

// clang-format off
constexpr std::array<TBuiltInRow, kBuiltInPresetCount> kRows = {{
    {"vivid", "Classics",
     "groups=color;g.vibrance=35;g.saturation=12;g.contrast=10;g.clarity=10"},
    {"muted", "Classics",
     "groups=color;g.saturation=-22;g.vibrance=-8;g.contrast=-6"},
    {"warm", "Classics",
     "groups=grading;g.gradeGlobalHue=38;g.gradeGlobalSat=14;g.gradeHighlightsHue=45;g.gradeHighlightsSat=10"},
    {"cool", "Classics",
     "groups=grading;g.gradeGlobalHue=215;g.gradeGlobalSat=14;g.gradeShadowsHue=225;g.gradeShadowsSat=10"},
    {"cinematic", "Classics",
     "groups=grading,curve;g.gradeShadowsHue=195;g.gradeShadowsSat=32;g.gradeHighlightsHue=38;g.gradeHighlightsSat=26;g.contrast=12;g.saturation=-6;g.curveLuma=[[0,0.02],[0.3,0.27],[0.7,0.73],[1,0.98]]"},
    {"portrait", "Classics",
     "groups=;g.texture=-18;g.clarity=-8;g.highlights=-12;g.shadows=10;g.vibrance=8"},
    {"landscape", "Classics",
     "groups=;g.clarity=20;g.dehaze=12;g.vibrance=25;g.contrast=10;g.shadows=15;g.highlights=-15"},
    {"fadedFilm", "Classics",
     "groups=curve,grading,color;g.curveLuma=[[0,0.08],[0.3,0.29],[0.7,0.72],[1,0.94]];g.saturation=-14;g.gradeShadowsHue=200;g.gradeShadowsSat=12;g.gradeHighlightsHue=45;g.gradeHighlightsSat=8"},
    {"matte", "Classics",
     "groups=curve;g.curveLuma=[[0,0.07],[0.25,0.26],[0.75,0.77],[1,0.95]];g.contrast=-4"},
    {"dramatic", "Classics",
     "groups=;g.contrast=30;g.clarity=30;g.highlights=-30;g.shadows=20;g.dehaze=10;g.vibrance=-8;g.whites=10;g.blacks=-10"},
    {"highKey", "Classics",
     "groups=;g.exposure=0.5;g.shadows=30;g.blacks=12;g.contrast=-10;g.whites=10"},
    {"lowKey", "Classics",
     "groups=;g.exposure=-0.4;g.contrast=25;g.highlights=-20;g.blacks=-15;g.saturation=-8"},
    {"crisp", "Classics",
     "groups=detail;g.sharpAmount=60;g.sharpRadius=1;g.sharpMasking=20;g.texture=15"},
    {"denoise", "Classics",
     "groups=detail;g.noiseLum=25;g.noiseColor=40"},
    {"bwClassic", "B&W",
     "groups=color,mixer,grading,curve;g.saturation=-100;g.contrast=18;g.curveLuma=[[0,0],[0.25,0.21],[0.75,0.79],[1,1]]"},
    {"bwHigh", "B&W",
     "groups=color,mixer,grading,curve;g.saturation=-100;g.contrast=40;g.blacks=-25;g.whites=20;g.clarity=25"},
    {"bwSoft", "B&W",
     "groups=color,mixer,grading,curve;g.saturation=-100;g.contrast=-12;g.shadows=20;g.curveLuma=[[0,0.05],[0.5,0.5],[1,0.97]]"},
    {"bwRed", "B&W",
     "groups=color,mixer,grading,curve;g.contrast=15;g.curveLuma=[[0,0],[0.25,0.21],[0.75,0.79],[1,1]];g.mixRedSat=-100;g.mixOrangeSat=-100;g.mixYellowSat=-100;g.mixGreenSat=-100;g.mixAquaSat=-100;g.mixBlueSat=-100;g.mixPurpleSat=-100;g.mixMagentaSat=-100;g.mixRedLum=45;g.mixOrangeLum=35;g.mixYellowLum=20;g.mixGreenLum=-10;g.mixAquaLum=-25;g.mixBlueLum=-45;g.mixPurpleLum=-30"},
    {"bwYellow", "B&W",
     "groups=color,mixer,grading,curve;g.contrast=15;g.curveLuma=[[0,0],[0.25,0.21],[0.75,0.79],[1,1]];g.mixRedSat=-100;g.mixOrangeSat=-100;g.mixYellowSat=-100;g.mixGreenSat=-100;g.mixAquaSat=-100;g.mixBlueSat=-100;g.mixPurpleSat=-100;g.mixMagentaSat=-100;g.mixRedLum=15;g.mixOrangeLum=25;g.mixYellowLum=35;g.mixGreenLum=10;g.mixAquaLum=-10;g.mixBlueLum=-30;g.mixPurpleLum=-20"},
    {"bwOrange", "B&W",
     "groups=color,mixer,grading,curve;g.contrast=15;g.curveLuma=[[0,0],[0.25,0.21],[0.75,0.79],[1,1]];g.mixRedSat=-100;g.mixOrangeSat=-100;g.mixYellowSat=-100;g.mixGreenSat=-100;g.mixAquaSat=-100;g.mixBlueSat=-100;g.mixPurpleSat=-100;g.mixMagentaSat=-100;g.mixRedLum=30;g.mixOrangeLum=40;g.mixYellowLum=30;g.mixGreenLum=-5;g.mixAquaLum=-25;g.mixBlueLum=-45;g.mixPurpleLum=-25"},
    {"bwGreen", "B&W",
     "groups=color,mixer,grading,curve;g.contrast=15;g.curveLuma=[[0,0],[0.25,0.21],[0.75,0.79],[1,1]];g.mixRedSat=-100;g.mixOrangeSat=-100;g.mixYellowSat=-100;g.mixGreenSat=-100;g.mixAquaSat=-100;g.mixBlueSat=-100;g.mixPurpleSat=-100;g.mixMagentaSat=-100;g.mixRedLum=-25;g.mixOrangeLum=-15;g.mixYellowLum=25;g.mixGreenLum=45;g.mixAquaLum=15;g.mixBlueLum=-20;g.mixPurpleLum=-15;g.mixMagentaLum=-20"},
    {"bwBlue", "B&W",
     "groups=color,mixer,grading,curve;g.contrast=15;g.curveLuma=[[0,0],[0.25,0.21],[0.75,0.79],[1,1]];g.mixRedSat=-100;g.mixOrangeSat=-100;g.mixYellowSat=-100;g.mixGreenSat=-100;g.mixAquaSat=-100;g.mixBlueSat=-100;g.mixPurpleSat=-100;g.mixMagentaSat=-100;g.mixRedLum=-35;g.mixOrangeLum=-40;g.mixYellowLum=-30;g.mixGreenLum=-15;g.mixAquaLum=30;g.mixBlueLum=50;g.mixPurpleLum=30;g.mixMagentaLum=15"},
    {"filmProvia", "Film",
     "groups=color,mixer,grading,curve,grain;g.contrast=8;g.saturation=6;g.vibrance=6;g.curveLuma=[[0,0],[0.25,0.23],[0.75,0.77],[1,1]]"},
    {"filmVelvia", "Film",
     "groups=color,mixer,grading,curve,grain;g.contrast=20;g.saturation=26;g.vibrance=10;g.blacks=-12;g.highlights=-8;g.curveLuma=[[0,0],[0.2,0.14],[0.5,0.5],[0.8,0.88],[1,1]];g.mixRedSat=14;g.mixYellowSat=8;g.mixGreenSat=14;g.mixAquaSat=10;g.mixBlueSat=16;g.mixBlueLum=-10;g.mixMagentaSat=8"},
    {"filmAstia", "Film",
     "groups=color,mixer,grading,curve,grain;g.contrast=-6;g.saturation=-2;g.vibrance=10;g.highlights=-10;g.shadows=8;g.mixOrangeSat=6;g.mixOrangeLum=6;g.mixRedLum=4;g.mixBlueSat=-6"},
    {"filmClassicChrome", "Film",
     "groups=color,mixer,grading,curve,grain;g.contrast=14;g.saturation=-18;g.curveLuma=[[0,0.02],[0.3,0.27],[0.7,0.73],[1,0.98]];g.gradeHighlightsHue=48;g.gradeHighlightsSat=7;g.gradeShadowsHue=215;g.gradeShadowsSat=8;g.mixBlueSat=-28;g.mixAquaSat=-22;g.mixGreenSat=-24;g.mixRedSat=-4;g.mixBlueLum=-8"},
    {"filmProNegHi", "Film",
     "groups=color,mixer,grading,curve,grain;g.contrast=18;g.saturation=6;g.vibrance=8;g.highlights=-8;g.curveLuma=[[0,0],[0.25,0.23],[0.75,0.77],[1,1]];g.mixOrangeLum=5;g.mixOrangeSat=4;g.mixGreenSat=-6;g.mixBlueSat=6"},
    {"filmClassicNeg", "Film",
     "groups=color,mixer,grading,curve,grain;g.contrast=24;g.saturation=8;g.vibrance=6;g.blacks=-8;g.curveLuma=[[0,0],[0.2,0.14],[0.5,0.5],[0.8,0.88],[1,1]];g.gradeShadowsHue=178;g.gradeShadowsSat=24;g.gradeMidtonesHue=165;g.gradeMidtonesSat=6;g.gradeHighlightsHue=40;g.gradeHighlightsSat=14;g.mixRedSat=12;g.mixGreenSat=8"},
    {"filmEterna", "Film",
     "groups=color,mixer,grading,curve,grain;g.contrast=-8;g.saturation=-20;g.shadows=14;g.highlights=-14;g.curveLuma=[[0,0.02],[0.3,0.27],[0.7,0.73],[1,0.98]];g.gradeShadowsHue=192;g.gradeShadowsSat=9;g.gradeHighlightsHue=42;g.gradeHighlightsSat=5"},
    {"filmKodachrome", "Film",
     "groups=color,mixer,grading,curve,grain;g.contrast=18;g.saturation=8;g.vibrance=6;g.curveLuma=[[0,0],[0.25,0.23],[0.75,0.77],[1,1]];g.gradeGlobalHue=42;g.gradeGlobalSat=7;g.gradeHighlightsHue=46;g.gradeHighlightsSat=12;g.mixRedSat=22;g.mixRedLum=-6;g.mixOrangeSat=10;g.mixBlueSat=16;g.mixBlueLum=-14;g.mixAquaSat=-10"},
    {"filmPortra", "Film",
     "groups=color,mixer,grading,curve,grain;g.contrast=-4;g.saturation=-6;g.vibrance=8;g.shadows=10;g.highlights=-8;g.curveLuma=[[0,0.07],[0.25,0.26],[0.75,0.77],[1,0.95]];g.gradeHighlightsHue=50;g.gradeHighlightsSat=8;g.gradeShadowsHue=195;g.gradeShadowsSat=5;g.mixOrangeSat=8;g.mixOrangeLum=6;g.mixGreenSat=-24;g.mixAquaSat=-12;g.mixBlueSat=-10"},
    {"filmEktar", "Film",
     "groups=color,mixer,grading,curve,grain;g.contrast=18;g.saturation=22;g.vibrance=10;g.clarity=8;g.curveLuma=[[0,0],[0.25,0.23],[0.75,0.77],[1,1]];g.mixRedSat=18;g.mixOrangeSat=8;g.mixBlueSat=14;g.mixBlueLum=-8;g.mixGreenSat=6"},
    {"filmAcros", "Film",
     "groups=color,mixer,grading,curve,grain;g.grainAmount=12;g.grainSize=18;g.contrast=22;g.blacks=-12;g.curveLuma=[[0,0],[0.25,0.21],[0.75,0.79],[1,1]];g.mixRedSat=-100;g.mixOrangeSat=-100;g.mixYellowSat=-100;g.mixGreenSat=-100;g.mixAquaSat=-100;g.mixBlueSat=-100;g.mixPurpleSat=-100;g.mixMagentaSat=-100;g.mixRedLum=20;g.mixOrangeLum=15;g.mixYellowLum=8;g.mixBlueLum=-20;g.mixAquaLum=-10"},
    {"filmTriX", "Film",
     "groups=color,mixer,grading,curve,grain;g.grainAmount=42;g.grainSize=42;g.contrast=30;g.blacks=-15;g.whites=10;g.clarity=14;g.curveLuma=[[0,0],[0.18,0.09],[0.5,0.5],[0.82,0.92],[1,1]];g.mixRedSat=-100;g.mixOrangeSat=-100;g.mixYellowSat=-100;g.mixGreenSat=-100;g.mixAquaSat=-100;g.mixBlueSat=-100;g.mixPurpleSat=-100;g.mixMagentaSat=-100;g.mixRedLum=15;g.mixOrangeLum=12;g.mixYellowLum=8;g.mixGreenLum=4;g.mixBlueLum=-10"},
    {"foratura", "Special",
     "groups=color,mixer,grading,curve,detail,grain;g.grainAmount=30;g.grainSize=30;g.curveLuma=[[0,0],[0.18,0.09],[0.5,0.5],[0.82,0.92],[1,1]];g.contrast=45;g.blacks=-30;g.whites=25;g.highlights=-15;g.clarity=45;g.texture=40;g.dehaze=12;g.sharpAmount=75;g.sharpRadius=1.2;g.sharpMasking=20;g.mixRedSat=-100;g.mixOrangeSat=-100;g.mixYellowSat=-100;g.mixGreenSat=-100;g.mixAquaSat=-100;g.mixBlueSat=-100;g.mixPurpleSat=-100;g.mixMagentaSat=-100;g.mixRedLum=35;g.mixOrangeLum=25;g.mixYellowLum=15;g.mixGreenLum=-5;g.mixAquaLum=-20;g.mixBlueLum=-35;g.mixPurpleLum=-20"},
    {"cyberpunk", "Special",
     "groups=color,mixer,grading,curve;g.curveLuma=[[0,0],[0.22,0.15],[0.5,0.5],[0.82,0.9],[1,1]];g.contrast=30;g.blacks=-14;g.shadows=-4;g.highlights=10;g.vibrance=28;g.saturation=18;g.clarity=24;g.texture=10;g.dehaze=8;g.gradeShadowsHue=270;g.gradeShadowsSat=52;g.gradeShadowsLum=-4;g.gradeMidtonesHue=305;g.gradeMidtonesSat=22;g.gradeHighlightsHue=330;g.gradeHighlightsSat=55;g.gradeBlend=65;g.gradeBalance=-5;g.mixRedHue=-45;g.mixRedSat=30;g.mixOrangeHue=-30;g.mixOrangeSat=15;g.mixYellowHue=35;g.mixYellowSat=40;g.mixGreenSat=80;g.mixAquaSat=85;g.mixBlueSat=35;g.mixPurpleSat=50;g.mixMagentaSat=75;g.mixMagentaLum=8"},
    {"nightPlus", "Special",
     "groups=color,mixer,grading,curve;g.curveLuma=[[0,0],[0.25,0.18],[0.5,0.44],[0.85,0.82],[1,0.97]];g.exposure=-0.55;g.contrast=22;g.highlights=-30;g.whites=-8;g.shadows=12;g.blacks=-22;g.vibrance=12;g.clarity=12;g.gradeShadowsHue=228;g.gradeShadowsSat=28;g.gradeHighlightsHue=215;g.gradeHighlightsSat=10;g.mixRedSat=55;g.mixRedLum=8;g.mixOrangeSat=12;g.mixMagentaSat=42;g.mixPurpleSat=45;g.mixBlueSat=65;g.mixBlueLum=15;g.mixAquaSat=25;g.mixGreenSat=-25;g.mixYellowSat=-20"},
}};
// clang-format on

[[noreturn]] void Bad(std::string_view pattern, std::string_view id, std::string_view what) {
  // The pattern needs two %s places, the first for the preset id and the second for the offending
  // text. As this does not return, the parser can use `found` and `*num` after its checks without
  // an else branch.
  throw EInvalidOperation(Fmt(pattern, std::string(id), std::string(what)));
}

// Paths compare in one spelling, whatever separators the folder was given with.
std::string PathKey(const fs::path& p) { return p.lexically_normal().string(); }

}  // namespace

// The row and the text it points to are constants, so the reference stays valid for the whole run.
// The array size is fixed by kBuiltInPresetCount: with more rows than that the table does not
// compile, with fewer its last rows are blank.
const TBuiltInRow& BuiltInRow(int index) {
  // This must come before the cast below, which would turn -1 into a huge unsigned index.
  if (index < 0 || index >= kBuiltInPresetCount) throw EArgumentException("No built-in preset " + std::to_string(index));
  return kRows[static_cast<std::size_t>(index)];
}

std::string BuiltInCollectionKey(std::string_view collection) {
  // The folder names stay as they are on disk (a collection is its folder); only the shown name
  // is translated.
  static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
      {"Classics", "preset.collection.classics"},
      {"B&W", "preset.collection.bw"},
      {"Film", "preset.collection.film"},
      {"Special", "preset.collection.special"},
  };
  // The comparison is exact, so "classics" finds nothing. A new collection in the table needs its
  // pair here too, or its key comes back empty.
  for (const auto& [name, key] : kKeys)
    if (name == collection) return std::string(key);
  return {};
}

// Reads a spec such as "groups=curve;g.contrast=-4" from left to right: semicolons divide the
// parts, and the first equals sign of a part divides key from value. Groups and Values are filled
// independently, so a value does not add its own group. For "portrait" Groups stays empty while
// Values gets five entries. An error raises, so no half-filled preset is returned.
TPreset ParseBuiltInSpec(std::string_view id, std::string_view collection, std::string_view spec, int order) {
  TPreset p;
  p.Category = TPresetCategory::pcBuiltIn;
  p.Id = std::string(id);
  p.Name = p.Id;
  // For "vivid" this gives "preset.builtin.vivid"; Name holds the bare id.
  p.NameKey = "preset.builtin." + p.Id;
  p.Order = order;
  p.Collection = std::string(collection);
  // The collection becomes the folder and the id the file name, so both must be valid on disk. Two
  // rows with the same collection and id would share one file.
  p.FileName = JoinPath(JoinPath(PresetCategoryFolder(TPresetCategory::pcBuiltIn), p.Collection),
                        p.Id + std::string(kPresetExtension));
  // A value therefore cannot hold a semicolon. The commas inside a curve do no harm, as commas
  // split nothing but the groups part.
  for (const std::string& part : SplitText(spec, ';')) {
    const std::size_t eq = part.find('=');
    // `eq == 0` is a part without a name, like "=5". An empty value gets past this check, because
    // "groups=" is a valid part.
    if (eq == std::string::npos || eq == 0) Bad("Preset %s: bad part \"%s\"", id, part);
    const std::string key = part.substr(0, eq);
    const std::string value = part.substr(eq + 1);
    if (key == "groups") {
      // Without this an empty name could reach the search below and be refused as unknown.
      if (value.empty()) continue;
      for (const std::string& name : SplitText(value, ',')) {
        int found = -1;
        // The position in EditGroupIds becomes the enum value, so that array must follow the order
        // of TEditGroup.
        for (int i = 0; i < kEditGroupCount; ++i)
          if (name == EditGroupIds[i]) found = i;
        if (found < 0) Bad("Preset %s: unknown group \"%s\"", id, name);
        p.Snapshot.Groups.Include(static_cast<TEditGroup>(found));
      }
      continue;
    }
    TEditGroup group;
    // Called to check that the key is known; the group it finds is not used further.
    if (!EditGroupOfKey(key, group)) Bad("Preset %s: unknown key \"%s\"", id, key);
    TSnapshotValue v;
    v.Key = key;
    // A leading bracket marks JSON, which is kept as raw text and not parsed here. The tone curves
    // are stored this way.
    if (!value.empty() && value[0] == '[') {
      v.Value.Kind = TEditValueKind::evJson;
      v.Value.Text = value;
    } else {
      const std::optional<double> num = ParseDouble(value);
      // An infinite or NaN result is refused as well, so a number that gets into the snapshot is
      // finite.
      if (!num || !std::isfinite(*num)) Bad("Preset %s: bad number \"%s\"", id, value);
      v.Value.Num = *num;
    }
    // Values keep the order of the spec. A repeated key is not merged but gives a second entry.
    p.Snapshot.Values.push_back(std::move(v));
  }
  return p;
}

TPreset BuiltInPreset(int index) {
  const TBuiltInRow& row = BuiltInRow(index);
  // Order counts from 1: "vivid" at index 0 gets 1 and "nightPlus" at index 36 gets 37.
  return ParseBuiltInSpec(row.Id, row.Collection, row.Spec, index + 1);
}

// Works in three passes: save files, delete leftover files, delete empty folders. An error raised
// in the first pass leaves the function at once, and the clean-up does not run. A deletion that
// fails in the later passes is ignored, and what could not be removed is tried again at the next
// install.
void InstallBuiltInPresets() {
  const std::string folder = PresetCategoryFolder(TPresetCategory::pcBuiltIn);
  ForceDirectories(folder);
  std::unordered_set<std::string> expected;
  for (int i = 0; i < kBuiltInPresetCount; ++i) {
    // A malformed row raises here, before its own file is touched, and the rows after it are not
    // installed.
    const TPreset p = BuiltInPreset(i);
    // Noted before the save and whatever its outcome, so a read-only file that differs from the
    // table is not taken for a stale one below.
    expected.insert(PathKey(p.FileName));
    const std::string text = PresetToJson(p);
    ForceDirectories(ExtractFileDir(p.FileName));
    // A file that cannot be read (too large, damaged) is simply written anew.
    const std::optional<std::string> old = TryReadFileBytes(p.FileName, kMaxPresetFileBytes);
    // A byte order mark is left out of the comparison, so a file that differs in nothing else is
    // not rewritten. Another difference, even in white space, causes a save.
    if (!old || StripBom(*old) != text) {
      // A failed save is passed over just for a read-only file. Otherwise the same EFileError is
      // thrown on and ends the install.
      try {
        SavePreset(p);
      } catch (const EFileError&) {
        // A file the user made read-only stays as it is; the others are still installed.
        if (!IsReadOnlyFile(p.FileName)) throw;
      }
    }
  }

  // Stale preset files at any depth; links to folders are never followed, so nothing outside
  // the folder is touched.
  std::vector<fs::path> stale;
  std::error_code ec;
  // An error in opening or advancing ends the walk without an exception, and the files found up to
  // then are still deleted. The option follow_directory_symlink is left out on purpose: with it
  // the walk would descend into linked folders.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code e2;
    // Describes the entry itself, not its target. A link to a folder therefore shows up as a link
    // and gets past the directory test, which is why its target is looked at separately.
    const fs::file_status st = it->symlink_status(e2);
    if (e2 || fs::is_directory(st)) continue;
    // A linked folder may happen to carry a preset file's name and would then be removed as one. A
    // link to a file goes on to the checks below; if it is stale, fs::remove takes away the link
    // and not the file it points to.
    if (fs::is_symlink(st) && fs::is_directory(it->path(), e2)) continue;
    if (!IsPresetFileName(it->path().filename().string())) continue;
    // Gathered now and deleted after the walk, since it is unspecified whether a running iterator
    // notices changes to the folder.
    if (!expected.count(PathKey(it->path()))) stale.push_back(it->path());
  }
  for (const fs::path& p : stale) fs::remove(p, ec);

  // Empty collection folders go; deeper ones stay.
  std::vector<fs::path> empty;
  // This walk has to follow the deletions: a collection that has just lost its last stale file is
  // empty only now. The constructor also resets `ec`, which may still hold the failure of the last
  // fs::remove.
  fs::directory_iterator top(folder, ec);
  for (; !ec && top != fs::directory_iterator(); top.increment(ec)) {
    std::error_code e2;
    // The entry's own status is used again, so a link to a folder does not count as a folder and
    // is left alone.
    if (!fs::is_directory(top->symlink_status(e2)) || e2) continue;
    // Contents of whatever sort keep a folder: a text file does, and so does an empty subfolder.
    if (fs::is_empty(top->path(), e2) && !e2) empty.push_back(top->path());
  }
  // fs::remove deletes a folder only while it is empty, so a file added since the test above keeps
  // its folder.
  for (const fs::path& p : empty) fs::remove(p, ec);
}

}  // namespace orvid
