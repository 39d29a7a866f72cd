/*
 * Checks how a thrown exception becomes a TFailure and how that failure becomes a sentence for the
 * user. FailureFrom runs an action and passes what it throws to FailureOf, so the tests can
 * compare cause, file and message. Other tests fill a TFailure by hand and read it through
 * CauseText and FailureText, or check that the language tables hold text for the causes. The texts
 * come from the shared localizer, whose language is global state: the fixture resets it around
 * each test, and a language set inside a test holds until it is set again.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>

#include "core/UAppLocalization.h"
#include "core/UErrorCause.h"
#include "core/UErrors.h"
#include "core/UFileMoves.h"
#include "core/UFileUtil.h"
#include "core/ULocalizer.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

using test::TTempDir;

// The shipped language tables, in the language asked for; English again afterwards.
class ErrorCauseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The free comes first, so a language or provider set by an earlier test is gone before this
    // test's provider is installed.
    FreeLocalizer();
    Localizer().SetTextProvider(LanguageResourceText);
  }
  void TearDown() override { FreeLocalizer(); }
  TTempDir dir_;
};

// Catches std::exception and what derives from it; anything else escapes to the test runner. An
// action that throws nothing adds a non-fatal failure and yields an empty TFailure, so the
// caller's later checks still run and may fail too.
template <typename F>
TFailure FailureFrom(F&& action, const std::string& file = {}) {
  try {
    action();
  } catch (const std::exception& e) {
    return FailureOf(e, file);
  }
  ADD_FAILURE() << "nothing was raised";
  return {};
}

TEST_F(ErrorCauseTest, FileErrorsCarryTheSystemCauseAndThePath) {
  const std::string folder = dir_.File("folder");
  ForceDirectories(folder);
  // This regular file serves twice: as the parent that cannot be a folder (ENOTDIR) and as the
  // source of the refused move.
  WriteFileAtomic(dir_.File("plain"), {"x"});
  struct TCase {
    const char* what;
    std::function<void()> action;
    int error;
    // The path the failure must name. For the move this is the taken target, not the source.
    std::string file;
  };
  const TCase cases[] = {
      {"a folder read as a file", [&] { ReadFileBytes(folder); }, EISDIR, folder},
      {"a missing file", [&] { ReadFileBytes(dir_.File("none")); }, ENOENT, dir_.File("none")},
      {"a file in a missing folder", [&] { TNewFile f(dir_.File("none/a.jpg")); }, ENOENT, dir_.File("none/a.jpg")},
      {"a file where a folder is expected", [&] { TNewFile f(dir_.File("plain/a.jpg")); }, ENOTDIR,
       dir_.File("plain/a.jpg")},
      {"a move onto a taken name", [&] { MoveFileNoReplace(dir_.File("plain"), folder); }, EEXIST, folder},
  };
  for (const TCase& c : cases) {
    // No file is passed here, so a path in the failure can only come from the exception itself.
    const TFailure f = FailureFrom(c.action);
    EXPECT_EQ(f.Cause, TErrorCause::System(c.error)) << c.what << ": " << f.Message;
    EXPECT_EQ(f.File, c.file) << c.what;
    EXPECT_NE(f.Message.find(ExtractFileName(c.file)), std::string::npos) << c.what << ": the log keeps the English";
  }
}

TEST_F(ErrorCauseTest, OtherExceptionsGiveWhatTheyKnow) {
  // bad_alloc carries neither an error number nor a path: the cause is mapped to ENOMEM and the
  // file is the one passed in.
  TFailure f = FailureFrom([] { throw std::bad_alloc(); }, "/p/a.cr2");
  EXPECT_EQ(f.Cause, TErrorCause::System(ENOMEM));
  EXPECT_EQ(f.File, "/p/a.cr2");
  f = FailureFrom([] { throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "write"); });
  EXPECT_EQ(f.Cause, TErrorCause::System(ENOSPC));
  f = FailureFrom([] { throw std::runtime_error("Something odd"); }, "/p/b.cr2");
  EXPECT_EQ(f.Cause.Kind, TCauseKind::ckNone);
  EXPECT_EQ(f.Message, "Something odd");
  // The error's own file wins over the caller's guess.
  f = FailureFrom([] { throw EOrvidError("x", TErrorCause::TimeOut(), "/q/own.tif"); }, "/p/b.cr2");
  EXPECT_EQ(f.File, "/q/own.tif");
  EXPECT_EQ(f.Cause, TErrorCause::TimeOut());
}

TEST_F(ErrorCauseTest, EveryWordedCauseIsSaidInEveryLanguage) {
  const std::vector<TErrorCause> causes = WordedCauses();
  // Keeps the loop below from passing on an empty or badly shortened list.
  ASSERT_GE(causes.size(), 25u);
  for (const TErrorCause& cause : causes) {
    const std::string key = CauseKey(cause);
    ASSERT_FALSE(key.empty()) << static_cast<int>(cause.Kind) << " " << cause.Code;
    std::string english;
    // The comparison needs English to come first in kAppLanguages: until it is reached, english is
    // empty, and a language before it would pass even with untranslated text.
    for (TAppLanguage l : kAppLanguages) {
      const auto& table = Localizer().TableFor(l);
      const auto it = table.find(key);
      // Has to stop the test, because the next lines dereference the iterator.
      ASSERT_NE(it, table.end()) << LanguageCode(l) << " lacks " << key;
      if (l == TAppLanguage::alEnglish) english = it->second;
      else EXPECT_NE(it->second, english) << LanguageCode(l) << " " << key << " is not translated";
    }
  }
  // These codes are listed by hand, so one that drops out of WordedCauses is still noticed here.
  // Only the key is checked, not its text in the tables.
  for (const int error : {ENOENT, EACCES, EROFS, ENOSPC, EIO, EMFILE, EISDIR})
    EXPECT_FALSE(CauseKey(TErrorCause::System(error)).empty()) << error;
  for (int code = -1; code >= -8; --code) EXPECT_FALSE(CauseKey(TErrorCause::RawLibrary(code)).empty()) << code;
  for (int code = -100007; code >= -100013; --code)
    EXPECT_FALSE(CauseKey(TErrorCause::RawLibrary(code)).empty()) << code;
}

TEST_F(ErrorCauseTest, TheSentenceNamesTheFileInTheCurrentLanguage) {
  TFailure f;
  f.File = "/photos/day one/IMG_1.CR2";
  f.Cause = TErrorCause::System(ENOSPC);
  // The cause has words of its own, so nothing of this English message may show in the sentences
  // below.
  f.Message = "Cannot write \"/photos/day one/IMG_1.CR2\": No space left on device";
  EXPECT_EQ(FailureText(f), "“IMG_1.CR2”: The disk is full.");
  // The same TFailure now reads in German: the text is made at the call, and the failure holds no
  // translated words. The quotation marks change with the language too.
  Localizer().SetLanguage(TAppLanguage::alGerman);
  EXPECT_EQ(FailureText(f), "„IMG_1.CR2“: Der Datenträger ist voll.");
  f.Cause = TErrorCause::RawLibrary(-100009);
  EXPECT_EQ(CauseText(f), "Die Datei konnte nicht gelesen werden: Sie ist beschädigt oder abgeschnitten.");
  // A cut RAW is said as what it is, not as a fault of the disk.
  f.Cause = TErrorCause::RawLibrary(kRawCodeDataEnd);
  EXPECT_EQ(FailureText(f), "„IMG_1.CR2“: Die Datei endet, bevor ihre Bilddaten enden: Sie wurde abgeschnitten, etwa "
                            "durch einen abgebrochenen Kopiervorgang.");
  // Damaged picture data are said one way, whether the RAW library or our decoder found them.
  Localizer().SetLanguage(TAppLanguage::alEnglish);
  for (const int code : {-100008, kRawCodeDamaged}) {
    f.Cause = TErrorCause::RawLibrary(code);
    EXPECT_EQ(FailureText(f), "“IMG_1.CR2”: The picture data of this file are damaged.") << code;
  }
  // Without a file, the cause alone.
  f.File.clear();
  f.Cause = TErrorCause::TimeOut();
  EXPECT_EQ(FailureText(f), Localizer().Tr("cause.timeOut"));
  // A picture too large for the memory says its size.
  f.File = "/photos/claim.dng";
  f.Cause = TErrorCause::TooLarge(40000, 30000);
  // The size on one line: no-break spaces around the sign and before the unit.
  EXPECT_EQ(FailureText(f),
            "“claim.dng”: The picture is too large to develop here: 40000\u00a0×\u00a030000\u00a0px.");
  Localizer().SetLanguage(TAppLanguage::alGerman);
  EXPECT_EQ(CauseText(f),
            "Das Bild ist zu groß, um hier entwickelt zu werden: 40000\u00a0×\u00a030000\u00a0px.");
  Localizer().SetLanguage(TAppLanguage::alEnglish);
}

TEST_F(ErrorCauseTest, CausesWithoutWordsStayAsTheSystemOrTheMessageSaysThem) {
  TFailure f;
  f.File = "/p/a.jpg";
  // EXDEV stands for a system error without a sentence of its own: the system's text is used,
  // ahead of the message. Comparing with strerror keeps the test independent of the C library's
  // wording.
  f.Cause = TErrorCause::System(EXDEV);
  f.Message = "Cannot move";
  EXPECT_EQ(CauseText(f), std::strerror(EXDEV));
  // -42 lies outside the code ranges checked above (-1 to -8 and -100007 to -100013), so the
  // message takes the place of the cause, still with the file name in front.
  f.Cause = TErrorCause::RawLibrary(-42);
  f.Message = "The library's own text";
  EXPECT_EQ(FailureText(f), "“a.jpg”: The library's own text");
}

}  // namespace
}  // namespace orvid
