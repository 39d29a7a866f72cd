#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <thread>

#include "core/UParallel.h"
#include "core/UText.h"
#include "decode/ULensfun.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

std::string Db(const std::string& body) { return "<?xml version=\"1.0\"?>\n<lensdatabase version=\"1\">" + body + "</lensdatabase>"; }

const TLfLens* OnlyLens(const TLensfunDb& db) {
  TLfCamera none;
  const auto all = db.LensesFor(none, false);
  return all.empty() ? nullptr : all.front();
}

}  // namespace

TEST(LensfunXml, ReaderQuirks) {
  const auto doc = ParseXml(
      "<?xml version='1.0'?><!-- a <comment> --><!DOCTYPE x><a k=\"1 &amp; 2\" j='x>y'>t1<b/>t2<c q = \"v\" =\"dropped\">"
      "inner</c></a><d>open");
  ASSERT_EQ(doc->Children.size(), 2u);
  const TXNode& a = *doc->Children[0];
  EXPECT_EQ(a.Name, "a");
  EXPECT_EQ(a.Attr("k"), "1 & 2");
  // A ">" inside an attribute value ends the tag: "j" keeps only what came before it.
  EXPECT_EQ(a.Attr("j"), "x");
  ASSERT_NE(a.Child("b"), nullptr);
  EXPECT_TRUE(a.Child("b")->Children.empty());
  EXPECT_EQ(a.Child("c")->Attr("q"), "v");
  EXPECT_EQ(a.Child("c")->Attrs.size(), 1u);
  EXPECT_EQ(a.Child("c")->Text, "inner");
  EXPECT_EQ(doc->Children[1]->Text, "open");  // left open at the end: still in the tree
  // The value in place, "" for an attribute the element lacks.
  EXPECT_EQ(a.AttrView("k"), "1 & 2");
  EXPECT_EQ(a.AttrView("j"), "x");
  EXPECT_EQ(a.AttrView("q"), "");
  // Blanks around a self-closing tag's name and attributes; the next element is its sibling.
  const auto closed = ParseXml("<r>< e  f = 'a&lt;b'  g=\"\" /><h/></r>");
  ASSERT_EQ(closed->Children.size(), 1u);
  const TXNode& r = *closed->Children[0];
  ASSERT_EQ(r.Children.size(), 2u);
  EXPECT_EQ(r.Children[0]->Name, "e");
  EXPECT_TRUE(r.Children[0]->Children.empty());
  EXPECT_EQ(r.Children[0]->Attr("f"), "a<b");
  ASSERT_EQ(r.Children[0]->Attrs.size(), 2u);
  EXPECT_EQ(r.Children[0]->Attrs[1].first, "g");
  EXPECT_EQ(r.Children[0]->Attrs[1].second, "");
  EXPECT_EQ(r.Children[1]->Name, "h");
  // Entities decode one pass each, "&amp;" last.
  EXPECT_EQ(XmlUnescape("&amp;lt; &lt;&gt;&quot;&apos; &#65;"), "&lt; <>\"' &#65;");
  // An unterminated comment ends the reading.
  EXPECT_TRUE(ParseXml("<!-- never closed <a/>")->Children.empty());
}

TEST(LensfunXml, DeepNestingEndsTheReadingWithoutRecursion) {
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<x>";
  const auto doc = ParseXml(deep);
  int depth = 0;
  for (const TXNode* n = doc.get(); !n->Children.empty(); n = n->Children[0].get()) ++depth;
  EXPECT_LE(depth, kLensfunMaxDepth + 1);
}

TEST(LensfunXml, NamesAndNumbers) {
  EXPECT_EQ(NormalizeLfName("  Canon   EF\t\n Mount "), "canon ef mount");
  EXPECT_EQ(ParseLfFloat(" 1.5 ", 0), 1.5);
  EXPECT_EQ(ParseLfFloat("1,5", 7), 7);
  EXPECT_EQ(ParseLfFloat("inf", 7), 7);
  EXPECT_EQ(ParseLfFloat("nan", 7), 7);
}

TEST(LensfunDb, LensRecordRules) {
  struct Case {
    std::string body;
    double focalMin, focalMax, crop, aspect;
  } cases[] = {
      {"<focal value=\"35\"/>", 35, 35, 1, 1.5},
      {"<calibration><distortion model=\"poly3\" focal=\"24\" k1=\"0.01\"/><distortion model=\"poly3\" focal=\"70\" "
       "k1=\"0.02\"/><tca model=\"linear\" focal=\"35\" kr=\"1.001\"/></calibration>",
       24, 70, 1, 1.5},
      {"<cropfactor>0</cropfactor><aspect-ratio>4:3</aspect-ratio>", 0, 0, 1, 4.0 / 3.0},
      {"<cropfactor>1.6</cropfactor><aspect-ratio>bad</aspect-ratio>", 0, 0, 1.6, 1.5},
      {"<aspect-ratio>3:0</aspect-ratio>", 0, 0, 1, 3 / 1e-6},
  };
  for (const auto& c : cases) {
    TLensfunDb db;
    db.LoadText(Db("<lens><maker>M</maker><model>L</model>" + c.body + "</lens>"));
    ASSERT_EQ(db.LensCount(), 1);
    const TLfLens* lens = db.LensById("M|L");
    ASSERT_NE(lens, nullptr);
    EXPECT_DOUBLE_EQ(lens->FocalMin, c.focalMin) << c.body;
    EXPECT_DOUBLE_EQ(lens->FocalMax, c.focalMax) << c.body;
    EXPECT_DOUBLE_EQ(lens->CropFactor, c.crop) << c.body;
    EXPECT_NEAR(lens->AspectRatio, c.aspect, 1e-9) << c.body;
  }
}

TEST(LensfunDb, CalibrationsNamesAndDuplicates) {
  TLensfunDb db;
  db.LoadText(Db(
      "<lens><maker>Canon</maker><model>EF 50</model><model lang=\"de\">EF 50 (de)</model>"
      "<calibration><distortion model=\"none\" focal=\"50\"/><distortion focal=\"50\"/>"
      "<tca model=\"linear\" focal=\"50\" kr=\"1.002\"/><vignetting model=\"pa\" focal=\"50\" aperture=\"2\" k1=\"-0.3\"/>"
      "<other model=\"x\"/></calibration></lens>"
      "<lens><maker>Canon</maker><model lang=\"en\">Only English</model></lens>"));
  db.LoadText(Db("<lens><maker>Canon</maker><model>EF 50</model><cropfactor>1.6</cropfactor></lens>"));
  EXPECT_EQ(db.LensCount(), 3);
  TLfCamera none;
  const auto listed = db.LensesFor(none, false);
  ASSERT_EQ(listed.size(), 1u);  // only the calibrated one
  const TLfLens& first = *listed[0];
  ASSERT_EQ(first.Calibs.size(), 2u);
  EXPECT_EQ(first.Calibs[0].Kind, lckTca);
  EXPECT_EQ(first.Calibs[0].P[1], 1.0);  // kb defaults to 1
  EXPECT_EQ(first.Calibs[1].Distance, 1000);
  EXPECT_EQ(first.Model, "EF 50");
  EXPECT_EQ(first.Display, "EF 50");
  EXPECT_EQ(db.LensById("Canon|EF 50")->CropFactor, 1.6);  // the later one wins the id
  EXPECT_EQ(db.LensById("Canon|Only English")->Display, "Only English");
  EXPECT_EQ(db.LensById("canon|EF 50"), nullptr);
}

// Entries of one name measured on other sensors or made for other mounts: each keeps a key of its
// own, and each knows what tells it apart from the others of its name.
TEST(LensfunDb, KeysAndWhatTellsLensesApart) {
  TLensfunDb db;
  auto lens = [](const std::string& maker, const std::string& model, const std::string& extra) {
    return "<lens><maker>" + maker + "</maker><model>" + model + "</model>" + extra +
           "<calibration><distortion model=\"ptlens\" focal=\"50\" a=\"0.01\"/></calibration></lens>";
  };
  db.LoadText(Db(lens("Canon", "EF 50", "<mount>Canon EF</mount><cropfactor>1</cropfactor>") +
                 lens("Canon", "EF 50", "<mount>Canon EF</mount><cropfactor>1.611</cropfactor>") +
                 lens("Canon", "EF 70-300", "<mount>Canon EF-S</mount><cropfactor>1.6</cropfactor>") +
                 lens("Canon", "EF 70-300", "<mount>Canon EF</mount><cropfactor>1</cropfactor>") +
                 lens("Apple", "iPhone back 4mm", "<model lang=\"en\">fixed lens</model><mount>iPhoneXS</mount>"
                                                  "<cropfactor>6.118</cropfactor>") +
                 lens("Apple", "iPhone back 6mm", "<model lang=\"en\">fixed lens</model><mount>iPhoneXStele</mount>"
                                                  "<cropfactor>8.667</cropfactor>") +
                 lens("Sony", "Wide A", "<model lang=\"en\">Wide</model><mount>Sony E</mount>") +
                 lens("Sony", "Wide B", "<model lang=\"en\">Wide</model><mount>Sony E</mount>") +
                 lens("Sigma", "19mm DN", "<mount>Sony E</mount><mount>Micro 4/3 System</mount><cropfactor>2</cropfactor>") +
                 lens("Sigma", "19mm DN", "<mount>Micro 4/3 System</mount><mount>Sony E</mount><cropfactor>1.534</cropfactor>") +
                 lens("Nikon", "Alone", "") + lens("Twin", "Same", "") + lens("Twin", "Same", "") +
                 lens("Twin", "Same", "")));
  TLfCamera none;
  std::map<std::string, const TLfLens*> byKey;
  for (const TLfLens* l : db.LensesFor(none, false)) {
    EXPECT_TRUE(byKey.emplace(l->Key, l).second) << "two lenses share the key " << l->Key;
    EXPECT_EQ(db.LensById(l->Key), l) << l->Key;
  }
  EXPECT_EQ(byKey.size(), 14u);
  struct TCase {
    const char* key;
    double crop;
    std::uint8_t tells;
  };
  const TCase cases[] = {
      // The later of one id keeps the id, which stored edits name; the earlier gets mounts and crop.
      {"Canon|EF 50", 1.611, lfTellCrop},
      {"Canon|EF 50|canon ef|1", 1, lfTellCrop},
      {"Canon|EF 70-300", 1, lfTellMount | lfTellCrop},
      {"Canon|EF 70-300|canon ef-s|1.6", 1.6, lfTellMount | lfTellCrop},
      // Other ids under one shown name.
      {"Apple|iPhone back 4mm", 6.118, lfTellMount | lfTellCrop},
      {"Apple|iPhone back 6mm", 8.667, lfTellMount | lfTellCrop},
      {"Sony|Wide A", 1, lfTellModel},
      {"Sony|Wide B", 1, lfTellModel},
      // The same mounts in another order are the same mounts.
      {"Sigma|19mm DN|micro 4/3 system,sony e|2", 2, lfTellCrop},
      {"Sigma|19mm DN", 1.534, lfTellCrop},
      {"Nikon|Alone", 1, 0},
      // Entries alike in everything still get keys apart; nothing tells them apart to show.
      {"Twin|Same", 1, 0},
      {"Twin|Same||1", 1, 0},
      {"Twin|Same||1#2", 1, 0},
  };
  for (const TCase& c : cases) {
    const TLfLens* l = db.LensById(c.key);
    ASSERT_NE(l, nullptr) << c.key;
    EXPECT_EQ(l->Key, c.key);
    EXPECT_DOUBLE_EQ(l->CropFactor, c.crop) << c.key;
    EXPECT_EQ(l->Tells, c.tells) << c.key;
  }
  EXPECT_EQ(db.LensById("Canon|EF 70-300|canon ef-s|1.6")->MountNames, std::vector<std::string>{"Canon EF-S"});
  // A later file with one more of a name: keys and marks follow, the id still names the last.
  db.LoadText(Db(lens("Nikon", "Alone", "<cropfactor>1.5</cropfactor>")));
  EXPECT_EQ(db.LensById("Nikon|Alone")->CropFactor, 1.5);
  EXPECT_EQ(db.LensById("Nikon|Alone")->Tells, lfTellCrop);
  EXPECT_EQ(db.LensById("Nikon|Alone||1")->Tells, lfTellCrop);
}

TEST(LensfunDb, FolderLoadsInNameOrderAndSkipsBrokenFiles) {
  test::TTempDir dir;
  test::WriteFile(dir.File("b.xml"), Db("<lens><maker>M</maker><model>L</model><cropfactor>2</cropfactor></lens>"));
  test::WriteFile(dir.File("a.xml"), Db("<lens><maker>M</maker><model>L</model><cropfactor>3</cropfactor></lens>"));
  test::WriteFile(dir.File("c.xml"), std::string("\x00\x01\xFF garbage", 11));
  test::WriteFile(dir.File("d.txt"), Db("<lens><maker>X</maker><model>Y</model></lens>"));
  TLensfunDb db;
  db.LoadFolder(dir.Path());
  EXPECT_EQ(db.LensCount(), 2);
  EXPECT_EQ(db.LensById("M|L")->CropFactor, 2);  // b.xml is read after a.xml
  EXPECT_EQ(db.LensById("X|Y"), nullptr);
}

namespace {

// Everything the picker and the matching see of a database, in its own order: each lens's key,
// marks, crop factor and mounts, then the lenses each camera's mount (with its compatible ones) offers.
std::string Signature(const TLensfunDb& db) {
  std::string s = std::to_string(db.LensCount()) + " lenses, " + std::to_string(db.CameraCount()) + " cameras\n";
  for (const TLfLens* l : db.LensesFor(TLfCamera(), false)) {
    s += l->Key + " " + std::to_string(l->Tells) + " " + std::to_string(l->CropFactor);
    for (const std::string& m : l->Mounts) s += " " + m;
    s += "\n";
  }
  for (const char* mount : {"canon ef", "nikon f", "m42"}) {
    TLfCamera camera;
    camera.Mount = mount;
    s += mount;
    for (const TLfLens* l : db.LensesFor(camera, true)) s += " [" + l->Key + "]";
    s += "\n";
  }
  return s;
}

}  // namespace

TEST(LensfunDb, FolderReadOnEveryCoreIsTheFilesReadInNameOrder) {
  const auto lens = [](const std::string& maker, const std::string& model, const std::string& mount,
                       const std::string& crop) {
    return "<lens><maker>" + maker + "</maker><model>" + model + "</model><mount>" + mount + "</mount><cropfactor>" +
           crop + "</cropfactor><calibration><distortion model=\"ptlens\" focal=\"50\" a=\"0\" b=\"0.01\" c=\"0\"/>"
           "</calibration></lens>";
  };
  // Lenses of one Id in several files (the last read is the one the Id names, the others get keys
  // of their own), a mount whose compatible mounts are listed in two files, and a broken file.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.xml", Db("<mount><name>Canon EF</name><compat>M42</compat></mount>" + lens("Canon", "EF 50", "Canon EF", "1") +
                   lens("Sigma", "35", "Nikon F", "1.5"))},
      {"b.xml", Db(lens("Canon", "EF 50", "Canon EF", "1.6") +
                   "<camera><maker>Canon</maker><model>EOS 5D</model><mount>Canon EF</mount></camera>")},
      {"c.xml", std::string("\x00\x01\xFF garbage", 11)},
      {"d.xml", Db("<mount><name>Canon EF</name><compat>Nikon F</compat></mount>" + lens("Sigma", "35", "M42", "1") +
                   lens("Zeiss", "Planar 50", "M42", "1"))},
      {"e.xml", Db(lens("Canon", "EF 50", "Nikon F", "1") + lens("Zeiss", "Planar 50", "Canon EF", "1.3"))},
      {"f.xml", Db(lens("Sigma", "35", "Canon EF", "2") + "<camera><maker>Nikon</maker><model>D3</model></camera>")},
  };
  test::TTempDir dir;
  for (const auto& [name, text] : files) test::WriteFile(dir.File(name), text);
  TLensfunDb oneByOne;
  for (const auto& f : files) {
    try {
      oneByOne.LoadText(f.second);
    } catch (const std::exception&) {
    }
  }
  const std::string expected = Signature(oneByOne);
  EXPECT_EQ(oneByOne.LensCount(), 8);
  for (const int threads : {1, 2, 4, 0}) {
    std::optional<TParallelLimit> limit;
    if (threads > 0) limit.emplace(threads);
    TLensfunDb db;
    db.LoadFolder(dir.Path());
    EXPECT_EQ(Signature(db), expected) << threads << " threads";
  }
}

TEST(LensfunMatch, TokensAndScores) {
  EXPECT_EQ(LensNameTokens("EF24-70mm f/2.8L II USM"),
            (std::vector<std::string>{"ef", "24", "70", "mm", "2.8", "l", "ii", "usm"}));
  EXPECT_EQ(LensNameScore("EF24-70mm f/2.8L II USM", "EF 24-70mm f/2.8L II USM"), 100);
  EXPECT_EQ(LensNameScore("EF24-70mm f/2.8L II USM", "Canon EF 24-70mm f/2.8L II USM"), 94);
  EXPECT_EQ(LensNameScore("EF 50mm f/1.8 STM", "EF 50mm f/1.8"), 0);
  EXPECT_EQ(LensNameScore("EF 50mm f/1.8 STM", "EF 50mm f/1.8 STM"), 100);
  EXPECT_EQ(LensNameScore("", "EF"), 0);
  EXPECT_EQ(LensNameTokens("2.8. 1.x"), (std::vector<std::string>{"2.8", "1", "x"}));
}

TEST(LensfunMatch, CamerasMountsCropAndFocalRange) {
  TLensfunDb db;
  db.LoadText(Db(
      "<mount><name>Canon EF</name><compat>Canon EF-S</compat></mount>"
      "<camera><maker>Nikon</maker><model>D850</model><mount>Nikon F</mount><cropfactor>1</cropfactor></camera>"
      "<camera><maker>Canon</maker><model>EOS 7D</model><mount>Canon EF-S</mount><cropfactor>1.5</cropfactor></camera>"
      "<camera><maker>Canon</maker><model>EOS R</model><mount>Canon EF</mount></camera>"
      "<lens><maker>Canon</maker><model>EF 17-40mm f/4L USM</model><mount>Canon EF-S</mount><cropfactor>1</cropfactor>"
      "<focal min=\"17\" max=\"40\"/><calibration><tca model=\"linear\" focal=\"17\"/></calibration></lens>"
      "<lens><maker>Canon</maker><model>EF-S 18-55mm</model><mount>Canon EF-S</mount><cropfactor>1.6</cropfactor>"
      "<calibration><tca model=\"linear\" focal=\"18\"/></calibration></lens>"
      "<lens><maker>Nikon</maker><model>AF-S 50mm f/1.8G</model><mount>Nikon F</mount>"
      "<calibration><tca model=\"linear\" focal=\"50\"/></calibration></lens>"));
  TLfCamera cam;
  ASSERT_TRUE(db.FindCamera("NIKON CORPORATION", "NIKON D850", cam));
  EXPECT_EQ(cam.Models.front(), "D850");
  EXPECT_FALSE(db.FindCamera("Nikon", "", cam));
  EXPECT_FALSE(db.FindCamera("Sony", "D850", cam));

  ASSERT_TRUE(db.FindCamera("Canon", "Canon EOS 7D", cam));
  auto lenses = db.LensesFor(cam, true);
  // The 1.6 lens is made for a smaller sensor than the 1.5 body (1.5 < 0.96 x 1.6).
  ASSERT_EQ(lenses.size(), 1u);
  EXPECT_EQ(db.FindLens(cam, true, "EF 17-40mm f/4L USM", 50), nullptr);  // 50 > 40.4
  EXPECT_EQ(db.FindLens(cam, true, "EF 17-40mm f/4L USM", 40.3)->Model, "EF 17-40mm f/4L USM");
  EXPECT_EQ(db.FindLens(cam, true, "   ", 0), nullptr);

  TLfCamera full;
  full.Mount = "canon ef";
  full.CropFactor = 1.0;
  lenses = db.LensesFor(full, true);
  // EF-S lenses reach the EF body through the compatible mounts it lists; the 1.6 lens is made
  // for a smaller sensor and is left out, the Nikon lens has another mount.
  ASSERT_EQ(lenses.size(), 1u);
  EXPECT_EQ(lenses[0]->Model, "EF 17-40mm f/4L USM");
  // Without a camera every calibrated lens is listed, sorted by maker and full name.
  lenses = db.LensesFor(full, false);
  ASSERT_EQ(lenses.size(), 3u);
  EXPECT_EQ(lenses[0]->Maker, "Canon");
  EXPECT_EQ(lenses[2]->Maker, "Nikon");
}

// A photo's lens name against each of a lens's names: its model, its English name, and either
// after its maker; the best score wins.
TEST(LensfunMatch, EveryNameOfALensIsTried) {
  TLensfunDb db;
  db.LoadText(Db(
      "<lens><maker>Sigma</maker><model>17-50mm F2.8 EX DC OS HSM</model><model lang=\"en\">Zoom Seventeen</model>"
      "<calibration><tca model=\"linear\" focal=\"17\"/></calibration></lens>"
      "<lens><maker>Tamron</maker><model>SP 90mm F/2.8 Di Macro</model>"
      "<calibration><tca model=\"linear\" focal=\"90\"/></calibration></lens>"
      "<lens><maker>Tamron</maker><model>SP 90mm F/2.8 Di Macro VC USD</model>"
      "<calibration><tca model=\"linear\" focal=\"90\"/></calibration></lens>"
      // Listed after the Sigma: as good a match by its maker and model only as the Sigma's English name.
      "<lens><maker>Zoom</maker><model>Seventeen</model>"
      "<calibration><tca model=\"linear\" focal=\"17\"/></calibration></lens>"));
  struct TCase {
    const char* Name;
    const char* Model;  // "" for no match
  };
  const TCase cases[] = {
      {"17-50mm F2.8 EX DC OS HSM", "17-50mm F2.8 EX DC OS HSM"},  // the model
      {"Zoom Seventeen", "17-50mm F2.8 EX DC OS HSM"},             // the English name, found first
      {"Sigma Zoom Seventeen", "17-50mm F2.8 EX DC OS HSM"},       // the maker and the English name
      {"Sigma 17-50mm F2.8 EX DC OS HSM", "17-50mm F2.8 EX DC OS HSM"},
      {"Tamron SP 90mm F/2.8 Di Macro", "SP 90mm F/2.8 Di Macro"},  // the shorter name scores higher
      {"SP 90mm F/2.8 Di Macro VC USD", "SP 90mm F/2.8 Di Macro VC USD"},
      {"Canon EF 50mm", ""},
  };
  TLfCamera none;
  for (const TCase& c : cases) {
    const TLfLens* lens = db.FindLens(none, false, c.Name, 0);
    EXPECT_EQ(lens != nullptr ? lens->Model : std::string(), c.Model) << c.Name;
  }
}

// Of lenses that match a photo's lens name equally well, the one listed first wins (by maker, then
// full name, then load order), wherever the file has it.
TEST(LensfunMatch, EqualMatchesGoToTheFirstListed) {
  auto lens = [](const std::string& maker, const std::string& model) {
    return "<lens><maker>" + maker + "</maker><model>" + model + "</model>"
           "<calibration><tca model=\"linear\" focal=\"90\"/></calibration></lens>";
  };
  TLensfunDb db;
  db.LoadText(Db(lens("Tamron", "90mm B") + lens("Tamron", "90mm A") + lens("Apo", "90mm C") +
                 lens("Tamron", "90mm A") + lens("Tamron", "90mm A II")));
  TLfCamera none;
  // "Apo 90mm C", "Tamron 90mm A" (twice), "Tamron 90mm B" all score alike against "mm 90" (and
  // better than the longer name): the Apo lens is listed first, though it comes third in the file.
  const TLfLens* tie = db.FindLens(none, false, "mm 90", 0);
  ASSERT_NE(tie, nullptr);
  EXPECT_EQ(tie->Maker, "Apo");
  EXPECT_EQ(db.FindLens(none, false, "90 A II", 0)->Model, "90mm A II");  // the best score still wins
  const auto listed = db.LensesFor(none, false);
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed.front(), tie);
  // Without it, the first of the two "90mm A" entries: listed before "90mm B", and loaded before its twin.
  TLensfunDb tamron;
  tamron.LoadText(Db(lens("Tamron", "90mm B") + lens("Tamron", "90mm A") + lens("Tamron", "90mm A")));
  const TLfLens* first = tamron.FindLens(none, false, "90mm", 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Model, "90mm A");
  EXPECT_EQ(first, tamron.LensesFor(none, false).front());
  EXPECT_NE(first, tamron.LensById("Tamron|90mm A"));  // the id names the later twin
}

TEST(LensfunMatch, InterpolationOfCalibrations) {
  TLensfunDb db;
  db.LoadText(Db(
      "<lens><maker>M</maker><model>Zoom</model><calibration>"
      "<distortion model=\"poly3\" focal=\"24\" k1=\"-0.02\"/><distortion model=\"poly3\" focal=\"70\" k1=\"0.01\"/>"
      "<vignetting model=\"pa\" focal=\"24\" aperture=\"2.8\" distance=\"1000\" k1=\"-0.5\" k2=\"0.1\" k3=\"0\"/>"
      "</calibration></lens>"));
  const TLfLens& lens = *OnlyLens(db);
  std::string model;
  std::array<double, 6> p{};
  ASSERT_TRUE(InterpolateCalib(lens, lckDist, 35, model, p));
  EXPECT_EQ(model, "poly3");
  const double t = (35.0 - 24) / (70 - 24);
  EXPECT_NEAR(p[0], (-0.02 * 24 + (0.01 * 70 + 0.02 * 24) * t) / 35, 1e-15);
  ASSERT_TRUE(InterpolateCalib(lens, lckDist, 18, model, p));
  EXPECT_EQ(p[0], -0.02);  // below the first calibration: its terms unchanged
  EXPECT_FALSE(InterpolateCalib(lens, lckTca, 35, model, p));

  std::array<double, 3> k{};
  EXPECT_TRUE(InterpolateVignetting(lens, 24, 2.8, 1000, k));
  EXPECT_EQ(k[0], -0.5);
  // f/16 lies 4/2.8 - 4/16 (about 1.18) from the only point: farther than 1.
  EXPECT_FALSE(InterpolateVignetting(lens, 24, 16, 1000, k));

  const TLensModel m = LensfunModel(&lens, 1.0, 35, 2.8, 0, 6000, 4000);
  EXPECT_EQ(m.Dist.size(), static_cast<std::size_t>(kLensTableSize));
  EXPECT_TRUE(m.TcaR.empty());
  EXPECT_EQ(m.Vig.size(), static_cast<std::size_t>(kLensTableSize));
  EXPECT_TRUE(LensfunModel(&lens, 1.0, 35, 2.8, 0, 0, 4000).IsEmpty());
  EXPECT_TRUE(LensfunModel(nullptr, 1.0, 35, 2.8, 0, 6000, 4000).IsEmpty());
}

TEST(LensfunMatch, FisheyeGetsNoDistortionAndHugeTermsNoTable) {
  TLensfunDb db;
  db.LoadText(Db("<lens><maker>M</maker><model>Fish</model><type>fisheye</type><calibration>"
                 "<distortion model=\"poly3\" focal=\"8\" k1=\"-0.2\"/><tca model=\"poly3\" focal=\"8\" br=\"0.001\"/>"
                 "</calibration></lens>"
                 "<lens><maker>M</maker><model>Wild</model><calibration>"
                 "<distortion model=\"poly5\" focal=\"8\" k1=\"1e300\" k2=\"1e300\"/></calibration></lens>"));
  const TLensModel fish = LensfunModel(db.LensById("M|Fish"), 1, 8, 0, 0, 100, 100);
  EXPECT_TRUE(fish.Dist.empty());
  EXPECT_FALSE(fish.TcaR.empty());
  EXPECT_TRUE(fish.Vig.empty());  // no aperture
  EXPECT_TRUE(LensfunModel(db.LensById("M|Wild"), 1, 8, 0, 0, 100, 100).Dist.empty());
}

TEST(LensfunSystemDb, RealDatabaseExamples) {
  const TLensfunDb* db = LensfunDatabase();
  if (db == nullptr) GTEST_SKIP() << "no lensfun database installed";
  // Loaded once: every thread gets the same database.
  const TLensfunDb* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = LensfunDatabase(); });
  for (auto& t : threads) t.join();
  for (const auto* s : seen) EXPECT_EQ(s, db);

  TLfCamera cam;
  ASSERT_TRUE(db->FindCamera("NIKON CORPORATION", "NIKON D850", cam));
  ASSERT_TRUE(db->FindCamera("Canon", "Canon EOS 5D Mark IV", cam));
  const TLfLens* lens = db->FindLens(cam, true, "EF50mm f/1.8 STM", 50);
  ASSERT_NE(lens, nullptr);
  EXPECT_EQ(lens->Model, "Canon EF 50mm f/1.8 STM");
  EXPECT_LT(lens->CropFactor, 1.1);  // the full-frame calibration, not the one for small sensors
  EXPECT_FALSE(LensfunModel(lens, cam.CropFactor, 50, 2.8, 10, 6720, 4480).IsEmpty());
}

}  // namespace orvid
