// Named curves as ".ovcurve" files in a temporary application folder: canonical texts, the file
// format both ways, file naming, listing, lookups, name checks and the write, rename and delete
// paths with their failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

#include "core/UErrors.h"
#include "core/UJson.h"
#include "core/UText.h"
#include "core/UFileUtil.h"
#include "develop/UNamedCurves.h"
#include "fixtures/FileFaults.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

const std::string kS = "[[0.0000,0.0000],[0.2500,0.2000],[0.7500,0.8000],[1.0000,1.0000]]";
const std::string kLift = "[[0.0000,0.1000],[1.0000,1.0000]]";

TCurveSet Set(std::string luma, std::string rgb = "", std::string red = "", std::string green = "",
              std::string blue = "") {
  return {std::move(luma), std::move(rgb), std::move(red), std::move(green), std::move(blue)};
}

std::string CurveFile(const std::string& stem) { return JoinPath(CurvesFolder(), stem + ".ovcurve"); }

void WriteCurveFile(const std::string& stem, const std::string& text) {
  std::filesystem::create_directories(CurvesFolder());
  test::WriteFile(CurveFile(stem), text);
}

TEST(NamedCurves, CleanCurveTextTable) {
  const struct {
    std::string In, Out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"not json", ""},
      {"[[0,0],[1,1]]", ""},  // identity
      {"[[0.5]]", ""},
      {" [[0,0],[0.25,0.2],[0.75,0.8],[1,1]] ", kS},
      {kS, kS},
      // Points closer than the gap and unsorted X come back as the engine reads them.
      {"[[1,1],[0,0.1]]", kLift},
      // Widened by 0.01 and rounded, the second point lands 0.0099 from the first; the
      // canonical text has the gap whole.
      {"[[0,0],[0.10505,0.5],[0.10505,0.6],[1,1]]",
       "[[0.0000,0.0000],[0.1051,0.5000],[0.1151,0.6000],[1.0000,1.0000]]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanCurveText(c.In), c.Out) << c.In;
    EXPECT_EQ(CleanCurveText(c.Out), c.Out) << c.In;
  }
}

TEST(NamedCurves, FileTextRoundTripAndLayout) {
  TNamedCurve curve;
  curve.Name = "  Soft contrast ";
  curve.Curves = Set(kS, "", kLift, "[[0,0],[1,1]]");
  const std::string text = NamedCurveToJson(curve);
  const TJson doc = ParseJson(text);
  ASSERT_TRUE(doc.is_object());
  const std::vector<std::string> members{"format", "name", "curves"};
  std::vector<std::string> seen;
  for (auto it = doc.begin(); it != doc.end(); ++it) seen.push_back(it.key());
  EXPECT_EQ(seen, members);
  EXPECT_EQ(doc["format"], 1);
  EXPECT_EQ(doc["name"], "Soft contrast");
  // Identity and empty channels get no member; numbers keep four decimals.
  EXPECT_EQ(doc["curves"].size(), 2u);
  EXPECT_TRUE(doc["curves"].contains("luma"));
  EXPECT_TRUE(doc["curves"].contains("red"));
  EXPECT_NE(text.find("0.2500"), std::string::npos);
  EXPECT_NE(text.find("\n  \"name\""), std::string::npos);  // pretty-printed by two
  EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");

  TNamedCurve back;
  ASSERT_TRUE(NamedCurveFromJson(text, back));
  EXPECT_EQ(back.Name, "Soft contrast");
  EXPECT_EQ(back.Curves, Set(kS, "", kLift));
  EXPECT_TRUE(back.Id.empty());
  EXPECT_TRUE(back.FileName.empty());

  TNamedCurve none;
  none.Name = "Flat";
  EXPECT_TRUE(ParseJson(NamedCurveToJson(none))["curves"].empty());
}

TEST(NamedCurves, ReadingTable) {
  const struct {
    std::string Text;
    bool Accepted;
    std::string Name;
    TCurveSet Curves;
  } cases[] = {
      {R"({"name":"A","curves":{"luma":)" + kS + "}}", true, "A", Set(kS)},
      {"\xEF\xBB\xBF" R"({"name":" B ","format":7})", true, "B", Set("")},  // BOM, any format, no curves
      {R"({"name":"C","curves":[1,2]})", true, "C", Set("")},
      {R"({"name":"D","curves":{"luma":[[0.5]],"red":)" + kLift + R"(,"green":"[[0,0.1],[1,1]]"}})", true, "D",
       Set("", "", kLift)},
      {R"({"name":"E","curves":{"blue":[[0,0],[1,1]],"extra":1}})", true, "E", Set("")},
      {R"({"name":"   "})", false, "", Set("")},
      {R"({"name":null})", false, "", Set("")},
      {R"({"curves":{}})", false, "", Set("")},
      {R"({"name":5})", false, "", Set("")},
      {R"(["name"])", false, "", Set("")},
      {"{", false, "", Set("")},
  };
  for (const auto& c : cases) {
    TNamedCurve curve;
    curve.Name = "stale";
    EXPECT_EQ(NamedCurveFromJson(c.Text, curve), c.Accepted) << c.Text;
    EXPECT_EQ(curve.Name, c.Name) << c.Text;
    EXPECT_EQ(curve.Curves, c.Curves) << c.Text;
  }
}

TEST(NamedCurves, FileNamesFromNames) {
  test::TAppDataDir app;
  const struct {
    std::string Name, Id;
  } cases[] = {
      {"a/b:c", "a-b-c"},
      {"...", "curve"},
      {" .... ", "curve (2)"},
      {"Soft contrast", "Soft contrast"},
      {"Soft contrast", "Soft contrast (2)"},
  };
  for (const auto& c : cases) {
    const TNamedCurve curve = CreateNamedCurve(c.Name, Set(kS));
    EXPECT_EQ(curve.Id, c.Id) << c.Name;
    EXPECT_EQ(curve.FileName, CurveFile(c.Id));
    EXPECT_TRUE(test::Exists(curve.FileName));
    TNamedCurve read;
    ASSERT_TRUE(NamedCurveFromJson(test::ReadFile(curve.FileName), read));
    EXPECT_EQ(read.Name, Trim(c.Name));
  }
  // A folder that holds the name makes it taken too.
  std::filesystem::create_directories(CurveFile("Box"));
  EXPECT_EQ(CreateNamedCurve("Box", Set("")).Id, "Box (2)");
  EXPECT_THROW(CreateNamedCurve("  ", Set(kS)), EArgumentException);
}

TEST(NamedCurves, ListingSkipsWhatIsNoCurve) {
  test::TAppDataDir app;
  EXPECT_TRUE(LoadNamedCurves().empty());  // no folder yet
  WriteCurveFile("b", R"({"name":"beta"})");
  WriteCurveFile("A", R"({"name":"Alpha","curves":{"rgb":)" + kLift + "}}");
  WriteCurveFile("c", R"({"name":"alpha"})");
  WriteCurveFile("blank", R"({"name":"  "})");
  WriteCurveFile("broken", "{\"name\":");
  test::WriteFile(JoinPath(CurvesFolder(), "other.json"), R"({"name":"Other"})");
  test::WriteFile(JoinPath(CurvesFolder(), ".ovcurve"), R"({"name":"Hidden"})");
  std::filesystem::create_directories(CurveFile("folder"));
  ASSERT_EQ(::mkfifo(CurveFile("pipe").c_str(), 0600), 0);
  // Too large to be ours: skipped unread.
  WriteCurveFile("huge", R"({"name":"Huge","pad":")" + std::string(kNamedCurveMaxBytes, 'x') + "\"}");
  std::filesystem::create_directories(JoinPath(CurvesFolder(), "sub"));
  test::WriteFile(JoinPath(JoinPath(CurvesFolder(), "sub"), "deep.ovcurve"), R"({"name":"Deep"})");

  const std::vector<TNamedCurve> list = LoadNamedCurves();
  std::vector<std::string> ids, names;
  for (const TNamedCurve& c : list) {
    ids.push_back(c.Id);
    names.push_back(c.Name);
  }
  // A-Z folded order; equal names keep the file names' order.
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "c", "b"}));
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta"}));
  EXPECT_EQ(list[0].FileName, CurveFile("A"));
  EXPECT_EQ(list[0].Curves, Set("", kLift));
  EXPECT_TRUE(test::Exists(CurveFile("broken")));  // a bad file stays on disk

  TNamedCurve found;
  EXPECT_TRUE(FindNamedCurve("c", found));
  EXPECT_EQ(found.Name, "alpha");
  EXPECT_FALSE(FindNamedCurve("C", found));  // ids are file names: exact
  EXPECT_TRUE(found.Id.empty() && found.Name.empty());
}

TEST(NamedCurves, NameTakenFoldsAZAndBlanks) {
  test::TAppDataDir app;
  const TNamedCurve punch = CreateNamedCurve("Punch", Set(kS));
  EXPECT_TRUE(NamedCurveNameTaken("punch", ""));
  EXPECT_TRUE(NamedCurveNameTaken("  PUNCH ", ""));
  EXPECT_FALSE(NamedCurveNameTaken("Punch", punch.Id));  // its own name
  EXPECT_FALSE(NamedCurveNameTaken("Punchy", ""));
  CreateNamedCurve("\xC3\x89t\xC3\xA9", Set(kS));  // "Été": only A-Z fold
  EXPECT_FALSE(NamedCurveNameTaken("\xC3\xA9t\xC3\xA9", ""));
}

TEST(NamedCurves, UpdateRenameDelete) {
  test::TAppDataDir app;
  TNamedCurve curve = CreateNamedCurve("Contrast", Set(kS, kLift));
  SetNamedCurveCurves(curve, Set("", "", "[[0,0],[1,1]]", kS));
  TNamedCurve read;
  ASSERT_TRUE(FindNamedCurve("Contrast", read));
  EXPECT_EQ(read.Curves, Set("", "", "", kS));

  RenameNamedCurve(curve, "  Punch ");
  EXPECT_EQ(curve.Name, "Punch");
  ASSERT_TRUE(FindNamedCurve("Contrast", read));  // same file, same id
  EXPECT_EQ(read.Name, "Punch");
  EXPECT_EQ(read.FileName, CurveFile("Contrast"));
  EXPECT_THROW(RenameNamedCurve(curve, " "), EArgumentException);
  EXPECT_EQ(curve.Name, "Punch");

  EXPECT_FALSE(test::Exists(curve.FileName + ".bak"));
  DeleteNamedCurve(curve);
  EXPECT_FALSE(test::Exists(curve.FileName));
  EXPECT_NO_THROW(DeleteNamedCurve(curve));  // already gone: silent
}

TEST(NamedCurves, FailedWritesKeepTheOldFile) {
  test::TAppDataDir app;
  TNamedCurve curve = CreateNamedCurve("Contrast", Set(kS));
  const std::string before = test::ReadFile(curve.FileName);
  {
    test::TFileFault fault(fcRename, EIO);
    EXPECT_THROW(SetNamedCurveCurves(curve, Set(kLift)), EFileError);
    EXPECT_THROW(RenameNamedCurve(curve, "Other"), EFileError);
  }
  EXPECT_EQ(test::ReadFile(curve.FileName), before);
  EXPECT_EQ(curve.Name, "Contrast");  // the record follows the file
  EXPECT_EQ(curve.Curves, Set(kS));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(CurvesFolder()), {}), 1);  // no temporary left

  // The curves folder cannot be made where a file holds its name.
  test::TAppDataDir other;
  std::filesystem::create_directories(std::filesystem::path(CurvesFolder()).parent_path());
  test::WriteFile(CurvesFolder(), "a file");
  EXPECT_THROW(CreateNamedCurve("New", Set(kS)), EFileError);
}

TEST(NamedCurves, SetsFromStatesAndTheirChanges) {
  TEditChange s = TEditChange::Json("m3.curveLuma", kS);
  const IEditState state = EmptyEditState()->Apply(
      {s, TEditChange::Json("m3.curveR", "[[0,0],[1,1]]"), TEditChange::Json("m3.curveB", "damaged"),
       TEditChange::Json("g.curveRgb", kLift)});
  EXPECT_EQ(ReadCurveSet(state, "m3"), Set(kS));
  EXPECT_EQ(ReadCurveSet(state, "g"), Set("", kLift));
  EXPECT_TRUE(IsEmptyCurveSet(ReadCurveSet(nullptr, "g")));
  EXPECT_FALSE(IsEmptyCurveSet(ReadCurveSet(state, "g")));

  // Only a luma curve: the other keys that hold anything (even an identity or damaged text
  // reads equal to none) are compared by their curves.
  const std::vector<TEditChange> changes = CurveSetChanges(state, "g", Set(kS));
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].Key, "g.curveLuma");
  EXPECT_FALSE(changes[0].Remove);
  EXPECT_EQ(changes[1].Key, "g.curveRgb");
  EXPECT_TRUE(changes[1].Remove);
  EXPECT_TRUE(CurveSetChanges(state, "m3", Set(kS)).empty());
}

}  // namespace
}  // namespace orvid
