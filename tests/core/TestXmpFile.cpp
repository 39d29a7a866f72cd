#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/UErrors.h"
#include "core/UXmpFile.h"
#include "fixtures/DirList.h"
#include "fixtures/FileFaults.h"
#include "fixtures/TempDir.h"

namespace orvid {
using test::Exists;
using test::ReadFile;
using test::SortedFileNames;
using test::TFileFault;
using test::TTempDir;
using test::WriteFile;

namespace {

const std::string Head = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\r\n";
const std::string Tail = "\r\n<?xpacket end=\"w\"?>";
const std::string Bom = "\xEF\xBB\xBF";

std::string Packet(const std::string& xml) { return Head + xml + Tail; }

// Namespace names spelt out in fixtures.
std::string Ns(std::string text) {
  const std::pair<std::string, std::string> names[] = {
      {"{RDF}", "http://www.w3.org/1999/02/22-rdf-syntax-ns#"},
      {"{XMP}", "http://ns.adobe.com/xap/1.0/"},
      {"{DC}", "http://purl.org/dc/elements/1.1/"},
  };
  for (const auto& [from, to] : names)
    for (std::size_t p; (p = text.find(from)) != std::string::npos;) text.replace(p, from.size(), to);
  return text;
}

TPhotoMarks Marks(std::int32_t rating, TMarkColor color, TReviewStatus status = rsUnset,
                  std::vector<std::string> tags = {}, std::string notes = {}) {
  TPhotoMarks m;
  m.Rating = rating;
  m.Color = color;
  m.Status = status;
  m.Tags = std::move(tags);
  m.Notes = std::move(notes);
  return m;
}

TXmpMarks Read(const std::string& path) {
  TXmpMarks x;
  EXPECT_EQ(ReadXmpMarks(path, x), 1) << ReadFile(path);
  return x;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// What a file from another program looks like: multi-line attributes, properties of other
// schemas, a comment, an rdf:Seq of keywords and a second description.
const std::string OtherProgramFile = Bom + Ns(R"(<?xpacket begin="﻿" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Other Core 5.6">
 <rdf:RDF xmlns:rdf="{RDF}">
  <rdf:Description rdf:about=""
    xmlns:xmp="{XMP}"
    xmlns:tiff="http://ns.example.com/tiff/1.0/"
    xmlns:dc="{DC}"
    xmp:CreatorTool="Some Tool 1.0"
    tiff:Orientation="1">
   <xmp:Rating>2</xmp:Rating>
   <!-- kept -->
   <dc:title>
    <rdf:Alt>
     <rdf:li xml:lang="x-default">Dawn &amp; dusk</rdf:li>
    </rdf:Alt>
   </dc:title>
   <dc:subject>
    <rdf:Seq>
     <rdf:li>old</rdf:li>
    </rdf:Seq>
   </dc:subject>
  </rdf:Description>
  <rdf:Description rdf:about="" xmlns:oth="http://ns.example.com/other/1.0/" oth:Value="+0.50"/>
 </rdf:RDF>
</x:xmpmeta>
                                                                    
<?xpacket end="w"?>)");

}  // namespace

TEST(XmpFile, PathTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"/p/IMG_0001.CR2", "/p/IMG_0001.xmp"},
      {"/p/IMG_0001.CR2|3", "/p/IMG_0001.xmp"},  // copies share the photo's file
      {"/p/IMG_1.JPG", "/p/IMG_1.xmp"},          // as do photos that differ only in extension
      {"/p.d/IMG", "/p.d/IMG.xmp"},
      {"/a|2/x.y.nef", "/a|2/x.y.xmp"},
  };
  for (const auto& [id, path] : cases) EXPECT_EQ(XmpPath(id), path) << id;
}

TEST(XmpFile, LabelTables) {
  const std::pair<const char*, TMarkColor> read[] = {
      {"Red", mcRed},       {"YELLOW", mcYellow}, {"green", mcGreen},  {"Blue", mcAzure}, {"Purple", mcPurple},
      {"orange", mcOrange}, {"White", mcWhite},   {"magenta", mcNone}, {"Azure", mcNone},
  };
  for (const auto& [text, color] : read) EXPECT_EQ(ParseXmpLabel(text), color) << text;
  EXPECT_EQ(XmpLabel(mcAzure), "Blue");
  EXPECT_EQ(XmpLabel(mcRed), "Red");
  for (TMarkColor c : {mcNone, mcOrange, mcWhite}) EXPECT_EQ(XmpLabel(c), "") << c;
}

TEST(XmpFile, NewFileOnlyForMarksWithSomethingToSay) {
  const std::string open = Ns(
      R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Orvid"><rdf:RDF xmlns:rdf="{RDF}"><rdf:Description rdf:about="" xmlns:xmp="{XMP}" xmlns:dc="{DC}")");
  const std::string close = "</rdf:RDF></x:xmpmeta>";
  struct TCase {
    const char* name;
    TPhotoMarks marks;
    std::string file;  // empty: no file is made
  };
  const TCase cases[] = {
      {"nothing", Marks(0, mcNone), ""},
      {"notes only", Marks(0, mcNone, rsUnset, {}, "a note"), ""},
      {"orange", Marks(0, mcOrange), ""},
      {"white", Marks(0, mcWhite), ""},
      {"approved", Marks(0, mcNone, rsApproved), ""},
      {"stars and red", Marks(3, mcRed), open + R"( xmp:Rating="3" xmp:Label="Red"/>)" + close},
      {"rejected keeps no stars", Marks(4, mcNone, rsRejected), open + R"( xmp:Rating="-1"/>)" + close},
      {"azure is Blue", Marks(0, mcAzure), open + R"( xmp:Label="Blue"/>)" + close},
      {"tags", Marks(0, mcNone, rsUnset, {"sea", "R&D <x>"}),
       open + "><dc:subject><rdf:Bag><rdf:li>sea</rdf:li><rdf:li>R&amp;D &lt;x&gt;</rdf:li></rdf:Bag></dc:subject>" +
           "</rdf:Description>" + close},
      {"rating clamped", Marks(9, mcNone), open + R"( xmp:Rating="5"/>)" + close},
  };
  for (const TCase& c : cases) {
    TTempDir tmp;
    const std::string path = tmp.File("IMG.xmp");
    EXPECT_EQ(WriteXmpMarks(path, c.marks), 1) << c.name;
    if (c.file.empty()) {
      EXPECT_FALSE(Exists(path)) << c.name;
      continue;
    }
    EXPECT_EQ(ReadFile(path), Packet(c.file)) << c.name;
  }
}

TEST(XmpFile, WrittenMarksReadBack) {
  TTempDir tmp;
  const std::string path = tmp.File("IMG.xmp");
  ASSERT_EQ(WriteXmpMarks(path, Marks(4, mcPurple, rsRejected, {"Sea", "sea", "R&D"})), 1);
  TXmpMarks x = Read(path);
  EXPECT_TRUE(x.HasRating);
  EXPECT_EQ(x.Rating, -1);
  EXPECT_TRUE(x.HasLabel);
  EXPECT_EQ(x.Color, mcPurple);
  EXPECT_TRUE(x.HasTags);
  EXPECT_EQ(x.Tags, (std::vector<std::string>{"Sea", "R&D"}));
  // A second write over our own file changes the values in place.
  ASSERT_EQ(WriteXmpMarks(path, Marks(2, mcNone, rsUnset, {"one"})), 1);
  x = Read(path);
  EXPECT_EQ(x.Rating, 2);
  EXPECT_FALSE(x.HasLabel);
  EXPECT_EQ(x.Tags, (std::vector<std::string>{"one"}));
  EXPECT_EQ(Count(ReadFile(path), "Rating"), 1u);
}

TEST(XmpFile, FileOfAnotherProgramKeepsItsOtherContent) {
  TTempDir tmp;
  const std::string path = tmp.File("IMG.xmp");
  WriteFile(path, OtherProgramFile);
  TXmpMarks x = Read(path);
  EXPECT_EQ(x.Rating, 2);
  EXPECT_EQ(x.Tags, std::vector<std::string>{"old"});

  ASSERT_EQ(WriteXmpMarks(path, Marks(5, mcGreen, rsUnset, {"new", "two"})), 1);
  // The element stays an element, the Seq stays a Seq, every other node is written back as read;
  // only what stood outside x:xmpmeta is replaced by the wrapper.
  const std::string want = Packet(Ns(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Other Core 5.6">
 <rdf:RDF xmlns:rdf="{RDF}">
  <rdf:Description rdf:about="" xmlns:xmp="{XMP}" xmlns:tiff="http://ns.example.com/tiff/1.0/" xmlns:dc="{DC}" xmp:CreatorTool="Some Tool 1.0" tiff:Orientation="1" xmp:Label="Green">
   <xmp:Rating>5</xmp:Rating>
   <!-- kept -->
   <dc:title>
    <rdf:Alt>
     <rdf:li xml:lang="x-default">Dawn &amp; dusk</rdf:li>
    </rdf:Alt>
   </dc:title>
   <dc:subject>
    <rdf:Seq><rdf:li>new</rdf:li><rdf:li>two</rdf:li></rdf:Seq>
   </dc:subject>
  </rdf:Description>
  <rdf:Description rdf:about="" xmlns:oth="http://ns.example.com/other/1.0/" oth:Value="+0.50"/>
 </rdf:RDF>
</x:xmpmeta>)"));
  EXPECT_EQ(ReadFile(path), want);

  // Clearing: the stars become 0 rather than vanish, the label and the subject go.
  ASSERT_EQ(WriteXmpMarks(path, Marks(0, mcOrange)), 1);
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("<xmp:Rating>0</xmp:Rating>"), std::string::npos) << text;
  EXPECT_EQ(text.find("Label"), std::string::npos);
  EXPECT_EQ(text.find("subject"), std::string::npos);
  EXPECT_NE(text.find("<rdf:li xml:lang=\"x-default\">Dawn &amp; dusk</rdf:li>"), std::string::npos);
  x = Read(path);
  EXPECT_TRUE(x.HasRating);
  EXPECT_EQ(x.Rating, 0);
  EXPECT_FALSE(x.HasLabel);
  EXPECT_FALSE(x.HasTags);
}

TEST(XmpFile, ReadsByNamespaceWhateverThePrefix) {
  struct TCase {
    const char* name;
    std::string xml;
    bool hasRating;
    std::int32_t rating;
    TMarkColor color;
    std::vector<std::string> tags;
  };
  const TCase cases[] = {
      {"other prefixes",
       R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><r:RDF xmlns:r="{RDF}"><r:Description xmlns:xap="{XMP}" xap:Rating="4" xap:Label="Blue"><d:subject xmlns:d="{DC}"><r:Bag><r:li>a</r:li><r:li> b ; c </r:li><r:li> </r:li></r:Bag></d:subject></r:Description></r:RDF></x:xmpmeta>)",
       true, 4, mcAzure, {"a", "b c"}},
      {"default namespaces",
       R"(<xmpmeta xmlns="adobe:ns:meta/"><RDF xmlns="{RDF}"><Description><Rating xmlns="{XMP}"> 3 </Rating><Label xmlns="{XMP}">magenta</Label><subject xmlns="{DC}"><Seq xmlns="{RDF}"><li>x</li></Seq></subject></Description></RDF></xmpmeta>)",
       true, 3, mcNone, {"x"}},
      {"the prefix xmp bound to another namespace",
       R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="{RDF}"><rdf:Description xmlns:xmp="http://example.com/not-xmp/" xmp:Rating="5"/></rdf:RDF></x:xmpmeta>)",
       false, 0, mcNone, {}},
      {"an attribute without prefix has no namespace",
       R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="{RDF}"><rdf:Description xmlns="{XMP}" Rating="5"/></rdf:RDF></x:xmpmeta>)",
       false, 0, mcNone, {}},
      {"prefix rebound on the property",
       R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="{RDF}"><rdf:Description xmlns:xmp="{XMP}"><xmp:Rating xmlns:xmp="urn:other">5</xmp:Rating></rdf:Description></rdf:RDF></x:xmpmeta>)",
       false, 0, mcNone, {}},
      {"bad ratings passed over, a later description gives one",
       R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="{RDF}" xmlns:xmp="{XMP}"><rdf:Description xmp:Rating="6"/><rdf:Description xmp:Rating="four"/><rdf:Description xmp:Rating="-1" xmp:Label="  "/><rdf:Description xmp:Rating="2" xmp:Label="Red"/></rdf:RDF></x:xmpmeta>)",
       true, -1, mcRed, {}},
      {"a leading byte-order mark and begin marks inside",
       Bom + R"(<?xpacket begin="﻿"?><x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="{RDF}"><rdf:Description xmlns:xmp="{XMP}" xmp:Rating="1﻿"/></rdf:RDF></x:xmpmeta>)",
       true, 1, mcNone, {}},
  };
  TTempDir tmp;
  for (const TCase& c : cases) {
    const std::string path = tmp.File("IMG.xmp");
    WriteFile(path, Ns(c.xml));
    const TXmpMarks x = Read(path);
    EXPECT_EQ(x.HasRating, c.hasRating) << c.name;
    EXPECT_EQ(x.Rating, c.rating) << c.name;
    EXPECT_EQ(x.Color, c.color) << c.name;
    EXPECT_EQ(x.Tags, c.tags) << c.name;
  }
}

TEST(XmpFile, WritesWithThePrefixesTheFileUses) {
  TTempDir tmp;
  const std::string path = tmp.File("IMG.xmp");

  // Other prefixes: reused, nothing new declared.
  WriteFile(path,
            Ns(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><r:RDF xmlns:r="{RDF}"><r:Description xmlns:xap="{XMP}" xmlns:d="{DC}" xap:Rating="4"/></r:RDF></x:xmpmeta>)"));
  ASSERT_EQ(WriteXmpMarks(path, Marks(2, mcRed, rsUnset, {"t"})), 1);
  EXPECT_EQ(ReadFile(path),
            Packet(Ns(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><r:RDF xmlns:r="{RDF}"><r:Description xmlns:xap="{XMP}" xmlns:d="{DC}" xap:Rating="2" xap:Label="Red"><d:subject><r:Bag><r:li>t</r:li></r:Bag></d:subject></r:Description></r:RDF></x:xmpmeta>)")));

  // RDF as the default namespace: new RDF elements go without a prefix; XMP gets its prefix declared.
  WriteFile(path,
            Ns(R"(<xmpmeta xmlns="adobe:ns:meta/"><RDF xmlns="{RDF}"><Description><Rating xmlns="{XMP}">3</Rating></Description></RDF></xmpmeta>)"));
  ASSERT_EQ(WriteXmpMarks(path, Marks(1, mcYellow, rsUnset, {"u"})), 1);
  EXPECT_EQ(ReadFile(path),
            Packet(Ns(R"(<xmpmeta xmlns="adobe:ns:meta/"><RDF xmlns="{RDF}"><Description xmlns:xmp="{XMP}" xmp:Label="Yellow" xmlns:dc="{DC}"><Rating xmlns="{XMP}">1</Rating><dc:subject><Bag><li>u</li></Bag></dc:subject></Description></RDF></xmpmeta>)")));
  TXmpMarks x = Read(path);
  EXPECT_EQ(x.Rating, 1);
  EXPECT_EQ(x.Color, mcYellow);
  EXPECT_EQ(x.Tags, std::vector<std::string>{"u"});

  // The preferred prefix already means something else there: a free one is declared, the foreign
  // property stays as it was.
  WriteFile(path,
            Ns(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="{RDF}"><rdf:Description xmlns:xmp="urn:not-xmp" xmp:Rating="5"/></rdf:RDF></x:xmpmeta>)"));
  ASSERT_EQ(WriteXmpMarks(path, Marks(3, mcNone)), 1);
  EXPECT_EQ(ReadFile(path),
            Packet(Ns(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="{RDF}"><rdf:Description xmlns:xmp="urn:not-xmp" xmp:Rating="5" xmlns:xmp1="{XMP}" xmp1:Rating="3"/></rdf:RDF></x:xmpmeta>)")));
  EXPECT_EQ(Read(path).Rating, 3);

  // No description at all: one is added, named with the file's RDF prefix.
  WriteFile(path, Ns(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><R:RDF xmlns:R="{RDF}"/></x:xmpmeta>)"));
  ASSERT_EQ(WriteXmpMarks(path, Marks(4, mcNone)), 1);
  EXPECT_EQ(ReadFile(path),
            Packet(Ns(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><R:RDF xmlns:R="{RDF}"><R:Description R:about="" xmlns:xmp="{XMP}" xmp:Rating="4"/></R:RDF></x:xmpmeta>)")));
}

TEST(XmpFile, PropertiesChangedInTheDescriptionThatHoldsThem) {
  TTempDir tmp;
  const std::string path = tmp.File("IMG.xmp");
  WriteFile(path, Ns(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="{RDF}">)"
                     R"(<rdf:Description rdf:about="" xmlns:dc="{DC}"><dc:format>image/x-raw</dc:format></rdf:Description>)"
                     R"(<rdf:Description rdf:about="" xmlns:xmp="{XMP}" xmlns:dc="{DC}" xmp:Rating="4" xmp:Label="Red">)"
                     R"(<dc:subject><rdf:Bag><rdf:li>a</rdf:li></rdf:Bag></dc:subject></rdf:Description>)"
                     R"(</rdf:RDF></x:xmpmeta>)"));
  // Clearing the label must not leave the other description's label for the next reader.
  ASSERT_EQ(WriteXmpMarks(path, Marks(2, mcNone, rsUnset, {"b"})), 1);
  EXPECT_EQ(ReadFile(path),
            Packet(Ns(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="{RDF}">)"
                      R"(<rdf:Description rdf:about="" xmlns:dc="{DC}"><dc:format>image/x-raw</dc:format></rdf:Description>)"
                      R"(<rdf:Description rdf:about="" xmlns:xmp="{XMP}" xmlns:dc="{DC}" xmp:Rating="2">)"
                      R"(<dc:subject><rdf:Bag><rdf:li>b</rdf:li></rdf:Bag></dc:subject></rdf:Description>)"
                      R"(</rdf:RDF></x:xmpmeta>)")));
  ASSERT_EQ(WriteXmpMarks(path, Marks(0, mcNone)), 1);
  const TXmpMarks x = Read(path);
  EXPECT_EQ(x.Rating, 0);
  EXPECT_FALSE(x.HasLabel);
  EXPECT_FALSE(x.HasTags);
}

TEST(XmpFile, FilesThatAreNotPacketsAreNeitherReadNorChanged) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  const std::string rdfOpen =
      R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="{RDF}"><rdf:Description xmlns:xmp="{XMP}" xmp:Rating="3">)";
  const std::string rdfClose = "</rdf:Description></rdf:RDF></x:xmpmeta>";
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"not XML", "Rating=3\nLabel=Red\n"},
      {"binary", std::string("\x00\xFF\xFE<x", 5)},
      {"other root", R"(<?xml version="1.0"?><root><x:xmpmeta xmlns:x="adobe:ns:meta/"/></root>)"},
      {"no RDF", R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><RDF/></x:xmpmeta>)"},
      {"RDF in another namespace", R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="urn:x"/></x:xmpmeta>)"},
      {"cut short", rdfOpen + "</rdf:Description></rdf:RDF>"},
      {"external entity",
       R"(<!DOCTYPE x:xmpmeta [<!ENTITY e SYSTEM "file:///etc/passwd">]>)" + rdfOpen + "&e;" + rdfClose},
      {"internal entity", R"(<!DOCTYPE x:xmpmeta [<!ENTITY e "4">]>)" + rdfOpen + "&e;" + rdfClose},
      {"undeclared entity", rdfOpen + "<xmp:Label>&nbsp;Red</xmp:Label>" + rdfClose},
      {"bad character reference", rdfOpen + "<xmp:Label>&#0;Red</xmp:Label>" + rdfClose},
      {"nesting without end", rdfOpen + deep + rdfClose},
  };
  TTempDir tmp;
  for (const auto& [name, text] : cases) {
    const std::string path = tmp.File("IMG.xmp");
    const std::string bytes = Ns(text);
    WriteFile(path, bytes);
    TXmpMarks x;
    x.HasRating = true;
    EXPECT_EQ(ReadXmpMarks(path, x), 0) << name;
    EXPECT_FALSE(x.HasRating) << name;
    EXPECT_EQ(WriteXmpMarks(path, Marks(5, mcRed, rsUnset, {"t"})), 0) << name;
    EXPECT_EQ(ReadFile(path), bytes) << name;
  }
  TXmpMarks x;
  EXPECT_EQ(ReadXmpMarks(tmp.File("missing.xmp"), x), 0);
  EXPECT_EQ(ReadXmpMarks(tmp.Path(), x), 0);  // a folder
}

TEST(XmpFile, FailedWriteRaisesAndKeepsTheFile) {
  TTempDir tmp;
  // The sidecar's folder does not exist and cannot be made: a file stands where it should be.
  WriteFile(tmp.File("blocker"), "x");
  EXPECT_THROW(WriteXmpMarks(tmp.File("blocker/IMG.xmp"), Marks(3, mcNone)), EFileError);
  EXPECT_EQ(ReadFile(tmp.File("blocker")), "x");

  // An existing sidecar, another program's, whose replacement the disk refuses at each step:
  // every byte stays and nothing is left beside it.
  const std::string path = tmp.File("photos/IMG.xmp");
  const std::string theirs = Packet(Ns(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="{RDF}">)"
                                       R"(<rdf:Description xmlns:xmp="{XMP}" xmp:Rating="2" xmp:Other="keep"/>)"
                                       R"(</rdf:RDF></x:xmpmeta>)"));
  WriteFile(path, theirs);
  for (const TFileCall call : {fcOpen, fcWrite, fcSync, fcRename}) {
    SCOPED_TRACE(call);
    {
      // The first open is the read of the sidecar, which goes through.
      TFileFault fault(call, EIO, "IMG.xmp", call == fcOpen ? 1 : 0);
      EXPECT_THROW(WriteXmpMarks(path, Marks(5, mcRed)), EFileError);
    }
    EXPECT_EQ(ReadFile(path), theirs);
    EXPECT_EQ(SortedFileNames(tmp.File("photos")), std::vector<std::string>{"IMG.xmp"});
  }
  // A sidecar that cannot be read just now is not written at all.
  {
    TFileFault fault(fcRead, EIO, "IMG.xmp");
    EXPECT_EQ(WriteXmpMarks(path, Marks(5, mcRed)), 0);
  }
  EXPECT_EQ(ReadFile(path), theirs);
  EXPECT_EQ(WriteXmpMarks(path, Marks(5, mcRed)), 1);
  EXPECT_NE(ReadFile(path).find("keep"), std::string::npos);
}

}  // namespace orvid
