/*
 * Checks a ZIP reader and writer against outside tools and against archives from a builder that
 * can state false sizes, checksums and flags. The reader takes a file or memory, lists the entries
 * on opening and unpacks one when Read or Extract asks for it, so faults in the directory show on
 * opening and faults in an entry on reading. Both come as EZipError, whose text Message hands to
 * the tables of expected errors. The writer gathers entries and returns the archive from Finish,
 * which unzip, Python and the reader then open.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixtures/Names.h"
#include "fixtures/TempDir.h"
#include "fixtures/ZipBuilder.h"
#include "presets/UZipArchive.h"
#include "ToolRun.h"

namespace orvid {
namespace {

using test::TZipBuilder;
using test::TZipItem;

// Each caller here keeps the bytes in a variable that outlives the reader, so the cases hold
// whether or not the source copies them.
TZipReader OpenMemory(const std::string& bytes) {
  return TZipReader(std::make_unique<TZipMemorySource>(bytes));
}

// Every entry's name and content, reading each whole.
std::map<std::string, std::string> ReadAll(const TZipReader& zip) {
  std::map<std::string, std::string> out;
  for (const TZipEntry& e : zip.Entries()) out[e.Name] = zip.Read(e, UINT64_C(1) << 30);
  return out;
}

// Gives the text of an EZipError, or an empty string if nothing is thrown. No expected text is
// found in an empty string, so a missing error fails the case. Other exception types pass through.
std::string Message(const std::function<void()>& action) {
  try {
    action();
  } catch (const EZipError& e) {
    return e.what();
  }
  return "";
}

// Compressible but not trivial.
std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  // The fixed seed gives the same content on each run, and unsigned arithmetic wraps modulo 2^32.
  // The first x is 3554416254; its upper half, 54236, is a multiple of 7, so the first letter is
  // a. The letters run from a to g.
  std::uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>('a' + (x >> 16) % 7);
  }
  return s;
}

TEST(ZipReader, ReadsArchivesOfTheZipTool) {
  test::TTempDir dir;
  std::filesystem::create_directories(dir.File("Film"));
  test::WriteFile(dir.File("Film/Velvia.xmp"), "<x:xmpmeta/>");
  test::WriteFile(dir.File("Città.ovpreset"), "{}");
  const std::string big = Pattern(300000);
  test::WriteFile(dir.File("big.bin"), big);
  test::WriteFile(dir.File("empty.txt"), "");
  // The order of the arguments fixes the order of the entries, which the checks by index below
  // rely on: Film/ is entry 0 and big.bin entry 3.
  ASSERT_EQ(test::RunTool({"zip", "-q", "-r", "a.zip", "Film", "Città.ovpreset", "big.bin", "empty.txt"}, dir.Path()), 0);
  ASSERT_EQ(test::RunTool({"zip", "-q", "-0", "stored.zip", "big.bin"}, dir.Path()), 0);

  const TZipReader zip = TZipReader::OpenFile(dir.File("a.zip"));
  std::vector<std::string> names;
  for (const TZipEntry& e : zip.Entries()) names.push_back(e.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Film/", "Film/Velvia.xmp", "Città.ovpreset", "big.bin", "empty.txt"}));
  EXPECT_TRUE(zip.Entries()[0].IsFolder());
  const auto all = ReadAll(zip);
  EXPECT_EQ(all.at("Film/Velvia.xmp"), "<x:xmpmeta/>");
  EXPECT_EQ(all.at("Città.ovpreset"), "{}");
  EXPECT_EQ(all.at("big.bin"), big);
  EXPECT_EQ(all.at("empty.txt"), "");
  EXPECT_EQ(zip.Entries()[3].Method, 8);

  const TZipReader stored = TZipReader::OpenFile(dir.File("stored.zip"));
  ASSERT_EQ(stored.Entries().size(), 1u);
  EXPECT_EQ(stored.Entries()[0].Method, 0);
  EXPECT_EQ(stored.Read(stored.Entries()[0], big.size()), big);
}

// An entry read whole gives what its stream gives, runs of one byte (a bomb's stuff) included.
TEST(ZipReader, WholeReadsMatchTheStream) {
  for (const std::string& data : {std::string(3 << 20, '\0'), std::string(100000, ' ') + Pattern(70000), std::string()}) {
    const std::string bytes = TZipBuilder().Add("x.bin", data).Build();
    const TZipReader zip = OpenMemory(bytes);
    std::string streamed;
    zip.Extract(zip.Entries()[0], data.size(),
                [&](const std::uint8_t* p, std::size_t n) { streamed.append(reinterpret_cast<const char*>(p), n); });
    EXPECT_EQ(streamed, data);
    EXPECT_EQ(zip.Read(zip.Entries()[0], data.size()), data);
  }
}

TEST(ZipReader, ReadsArchivesOfPythonWithZip64) {
  test::TTempDir dir;
  const std::string script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('a.txt', 'alpha ' * 1000)
    z.writestr('b/\u00fcber.txt', 'umlaut')
    z.writestr(zipfile.ZipInfo('s.txt'), 'stored', compress_type=zipfile.ZIP_STORED)
    with z.open('z64.txt', 'w', force_zip64=True) as f:
        f.write(b'sixty-four ' * 500)
)";
  ASSERT_EQ(test::RunPython(script, {dir.File("p.zip")}), 0);
  const TZipReader zip = TZipReader::OpenFile(dir.File("p.zip"));
  const auto all = ReadAll(zip);
  ASSERT_EQ(all.size(), 4u);
  std::string alpha;
  for (int i = 0; i < 1000; ++i) alpha += "alpha ";
  std::string z64;
  for (int i = 0; i < 500; ++i) z64 += "sixty-four ";
  EXPECT_EQ(all.at("a.txt"), alpha);
  EXPECT_EQ(all.at("b/über.txt"), "umlaut");
  EXPECT_EQ(all.at("s.txt"), "stored");
  EXPECT_EQ(all.at("z64.txt"), z64);
}

TEST(ZipReader, ReadsDescriptorsZip64AndOldNames) {
  TZipItem described;
  described.Name = "described.txt";
  described.Data = Pattern(5000);
  described.DataDescriptor = true;
  TZipItem wide;
  wide.Name = "wide.txt";
  wide.Data = "sized in an extra field";
  wide.Zip64 = true;
  TZipItem cp437;
  // The literal is split because b and e are hex digits: written in one piece, the escape would
  // run on past 81.
  cp437.Name = "\x81" "ber.xmp";  // ü in code page 437, no UTF-8 flag
  cp437.Data = "x";
  TZipItem badUtf8;
  badUtf8.Name = "bad\xff.xmp";
  badUtf8.Data = "y";
  // Bit 11 declares the name to be UTF-8. The byte ff cannot occur there, so U+FFFD, the bytes EF
  // BF BD, takes its place and the entry stays readable.
  badUtf8.Flags = 1u << 11;
  const std::string bytes =
      TZipBuilder().Item(described).Item(wide).Item(cp437).Item(badUtf8).Zip64End().Comment("a comment").Build();
  const TZipReader zip = OpenMemory(bytes);
  const auto all = ReadAll(zip);
  EXPECT_EQ(all.at("described.txt"), described.Data);
  EXPECT_EQ(all.at("wide.txt"), wide.Data);
  EXPECT_EQ(all.at("über.xmp"), "x");
  EXPECT_EQ(all.at("bad\xEF\xBF\xBD.xmp"), "y");
}

TEST(ZipReader, FindsItsEndBehindTheLongestComment) {
  for (bool zip64 : {false, true}) {
    // The comment's length field has 16 bits, so 65535 is its largest value. With the 22 bytes of
    // the end record before it, the search must reach back 65557 bytes, and further still for the
    // ZIP64 records.
    const std::string bytes = TZipBuilder().Add("a.xmp", "alpha").Zip64End(zip64).Comment(std::string(65535, 'c')).Build();
    const TZipReader zip = OpenMemory(bytes);
    ASSERT_EQ(zip.Entries().size(), 1u) << zip64;
    EXPECT_EQ(zip.Read(zip.Entries()[0], 100), "alpha");
  }
}

TEST(ZipReader, HandsOnLargeEntriesInBlocks) {
  const std::string data = Pattern(1 << 20);
  const std::string bytes = TZipBuilder().Add("big", data).Build();
  const TZipReader zip = OpenMemory(bytes);
  std::string got;
  int blocks = 0;
  zip.Extract(zip.Entries()[0], data.size(), [&](const std::uint8_t* p, std::size_t n) {
    got.append(reinterpret_cast<const char*>(p), n);
    ++blocks;
  });
  EXPECT_EQ(got, data);
  EXPECT_GT(blocks, 1);
}

// An entry whose archive lies or holds what we do not read: each a message, never more inflated
// than stated (the bomb's 64 MiB of zeros stop after its stated kilobyte).
TEST(ZipReader, HostileEntries) {
  const std::string text = Pattern(20000);
  // Lie alters an item that is otherwise sound, and Message is a part of the expected error text.
  // Reading below allows 1 GiB, so the row that states 3 GiB is refused for its size.
  struct TCase {
    const char* Name;
    std::function<void(TZipItem&)> Lie;
    const char* Message;
  };
  const std::vector<TCase> cases = {
      {"states less than it holds", [](TZipItem& i) { i.StatedSize = 100; }, "holds more than its stated size"},
      {"states more than it holds", [&](TZipItem& i) { i.StatedSize = text.size() + 5; },
       "holds less than its stated size"},
      {"bomb declared as 1 KiB",
       [](TZipItem& i) {
         i.Data = std::string(64u << 20, '\0');
         i.StatedSize = 1024;
       },
       "holds more than its stated size"},
      {"wrong checksum", [](TZipItem& i) { i.StatedCrc = 0x12345678; }, "checksum does not match"},
      {"stored with sizes that disagree",
       [](TZipItem& i) {
         i.Deflate = false;
         i.StatedCompressed = 10;
       },
       "stated sizes do not agree"},
      {"stored and cut short", [](TZipItem& i) {
         // Both stated sizes are 10, so they agree and 10 of the 20000 bytes are read. The
         // checksum, which covers the whole text, is what gives the cut away.
         i.Deflate = false;
         i.StatedCompressed = 10;
         i.StatedSize = 10;
       },
       "checksum does not match"},
      {"damaged deflate data",
       [](TZipItem& i) {
         // Deflate off with method 8 stores the bytes raw under a deflate label. The first byte,
         // ff, sets the two block type bits to 11, a value deflate reserves, so decoding cannot
         // start.
         i.Deflate = false;
         i.Method = 8;
         i.Data = std::string(64, '\xff');
       },
       "data is damaged"},
      {"compressed data past the end", [](TZipItem& i) { i.StatedCompressed = 1u << 30; }, "cut short"},
      {"encrypted", [](TZipItem& i) { i.Flags = 1; }, "encrypted"},
      {"bzip2", [](TZipItem& i) { i.Method = 12; }, "compression method 12 is not supported"},
      {"larger than allowed", [](TZipItem& i) { i.StatedSize = UINT64_C(3) << 30; }, "too large"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZipItem item;
    item.Name = "x.xmp";
    item.Data = text;
    c.Lie(item);
    const std::string bytes = TZipBuilder().Item(item).Add("next.xmp", "fine").Build();
    const TZipReader zip = OpenMemory(bytes);
    // False statements about one entry must not stop the archive from opening; they come out when
    // that entry is read.
    ASSERT_EQ(zip.Entries().size(), 2u);
    EXPECT_NE(Message([&] { zip.Read(zip.Entries()[0], UINT64_C(1) << 30); }).find(c.Message), std::string::npos)
        << Message([&] { zip.Read(zip.Entries()[0], UINT64_C(1) << 30); });
    // One bad entry leaves the others readable.
    EXPECT_EQ(zip.Read(zip.Entries()[1], 100), "fine");
  }
}

TEST(ZipReader, HostileArchives) {
  const std::string good = TZipBuilder().Add("a.xmp", Pattern(3000)).Add("b.xmp", "b").Build();
  const std::size_t directoryAt = good.find("PK\x01\x02");
  ASSERT_NE(directoryAt, std::string::npos);
  TZipBuilder many;
  // Counts from 0 to 100000 inclusive, which makes 100001 entries, one above the limit.
  for (int i = 0; i <= 100000; ++i) many.Stored(std::to_string(i), "");
  TZipItem noExtra;
  noExtra.Name = "x";
  noExtra.Data = "y";
  noExtra.StatedSize = 0xFFFFFFFFu;  // all ones, and no ZIP64 field to say more
  std::string split = good;
  // Without a comment the end record is the last 22 bytes, and the disk number starts at offset 4
  // within it.
  split[split.size() - 22 + 4] = 1;  // this is disk 1

  struct TCase {
    const char* Name;
    std::string Bytes;
    const char* Message;
  };
  // Cutting 30 bytes takes the 22 of the end record and 8 of the directory. The row after it keeps
  // 20 bytes of the directory and puts the end record back, so the reader finds the end but not
  // the directory it describes.
  const std::vector<TCase> cases = {
      {"empty", "", "not a ZIP archive"},
      {"a text", "just some words, no archive at all", "not a ZIP archive"},
      {"cut before its end record", good.substr(0, good.size() - 30), "not a ZIP archive"},
      {"directory cut short", good.substr(0, directoryAt + 20) + good.substr(good.size() - 22),
       "directory is damaged"},
      {"100,001 entries", many.Build(), "more than 100000 entries"},
      {"all-ones size without ZIP64 field", TZipBuilder().Item(noExtra).Build(), "directory is damaged"},
      {"split", split, "split archives are not supported"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_NE(Message([&] { OpenMemory(c.Bytes); }).find(c.Message), std::string::npos)
        << Message([&] { OpenMemory(c.Bytes); });
  }
  EXPECT_EQ(OpenMemory(good).Entries().size(), 2u);
}

TEST(ZipReader, AFileThatShrinksIsCutShort) {
  test::TTempDir dir;
  const std::string bytes = TZipBuilder().Add("a.xmp", Pattern(100000)).Build();
  test::WriteFile(dir.File("a.zip"), bytes);
  const TZipReader zip = TZipReader::OpenFile(dir.File("a.zip"));
  // The directory was read on opening, so the entry still looks whole after the cut to 1000 bytes,
  // and the shortage shows on reading.
  std::filesystem::resize_file(dir.File("a.zip"), 1000);
  EXPECT_NE(Message([&] { zip.Read(zip.Entries()[0], 1 << 20); }).find("cut short"), std::string::npos);
}

TEST(ZipWriter, ToolsAcceptWhatItWrites) {
  test::TTempDir dir;
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"presets/Warm.ovpreset", Pattern(4000)}, {"presets/Città.ovpreset", "{}"}, {"empty", ""}, {"manifest.json", "{\"a\":1}"}};
  // Read as Unix time this falls in 2023, which the year check in the script relies on.
  TZipWriter writer(1700000000);
  for (const auto& [name, data] : entries) writer.Add(name, data);
  test::WriteFile(dir.File("w.zip"), writer.Finish());

  std::string output;
  EXPECT_EQ(test::RunTool({"unzip", "-t", "w.zip"}, dir.Path(), &output), 0) << output;
  const std::string check = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for i in z.infolist():
        print(i.filename, len(z.read(i)), i.date_time[0] >= 2023)
)";
  // The comparison below is exact, so RunPython has to replace what unzip left in output, not add
  // to it.
  ASSERT_EQ(test::RunPython(check, {dir.File("w.zip")}, &output), 0) << output;
  EXPECT_EQ(output, "presets/Warm.ovpreset 4000 True\npresets/Città.ovpreset 2 True\nempty 0 True\nmanifest.json 7 True\n");

  const TZipReader back = TZipReader::OpenFile(dir.File("w.zip"));
  ASSERT_EQ(back.Entries().size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(back.Entries()[i].Name, entries[i].first);
    EXPECT_EQ(back.Read(back.Entries()[i], 1 << 20), entries[i].second);
  }
}

TEST(ZipWriter, ManyEntriesGetAZip64EndRecord) {
  test::TTempDir dir;
  TZipWriter writer(1700000000);
  // Above 65535, the most that the 16-bit count of a plain end record can hold, and below the
  // reader's limit of 100000 entries, so the archive needs ZIP64 and can still be read back.
  const int count = 70000;
  for (int i = 0; i < count; ++i) writer.Add(test::Numbered("p", i), std::to_string(i));
  test::WriteFile(dir.File("many.zip"), writer.Finish());
  const std::string check = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    names = z.namelist()
    print(len(names), z.read(names[-1]).decode())
)";
  std::string output;
  ASSERT_EQ(test::RunPython(check, {dir.File("many.zip")}, &output), 0) << output;
  EXPECT_EQ(output, "70000 69999\n");
  const TZipReader back = TZipReader::OpenFile(dir.File("many.zip"));
  ASSERT_EQ(back.Entries().size(), static_cast<std::size_t>(count));
  EXPECT_EQ(back.Read(back.Entries().back(), 100), "69999");
}

TEST(ZipEntryNames, LastPartOfEitherSeparator) {
  // The later separator decides, whichever kind it is, and a name that ends in one has an empty
  // last part.
  EXPECT_EQ(ZipEntryFileName("a/b\\c.xmp"), "c.xmp");
  EXPECT_EQ(ZipEntryFileName("a\\b/c.xmp"), "c.xmp");
  EXPECT_EQ(ZipEntryFileName("plain"), "plain");
  EXPECT_EQ(ZipEntryFileName("folder/"), "");
}

}  // namespace
}  // namespace orvid
