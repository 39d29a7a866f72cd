// The rename window's offer of a renaming another computer left silent: shown only when made,
// its click handed to the window's owner once, its words whole in every language.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <string>
#include <vector>

#include "core/ULocalizer.h"
#include "fixtures/TempDir.h"
#include "panels/UFormRename.h"
#include "uikit/ShotCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

std::vector<std::string> TwoPhotos(const test::TAppDataDir& app) {
  return {app.Photo("IMG_1.jpg"), app.Photo("IMG_2.jpg")};
}

TEST(FormRenameOffer, ShownOnlyWhenMadeAndItsClickTakenOnce) {
  test::TAppDataDir app;
  const auto photos = TwoPhotos(app);
  TFormRename plain(photos, "", {}, {});
  EXPECT_EQ(plain.FOffer, nullptr);
  EXPECT_EQ(plain.FTakeOffer, nullptr);

  int taken = 0;
  const std::string words = "A renaming started on studio-pc at 11:42 has not finished. Put its photos back here?";
  TFormRename offered(photos, "", {}, {}, nullptr, TRenameOffer{words, [&] { ++taken; }});
  ASSERT_TRUE(test::ShowActive(&offered));
  ASSERT_NE(offered.FOffer, nullptr);
  ASSERT_NE(offered.FTakeOffer, nullptr);
  EXPECT_TRUE(offered.FOffer->isVisible());
  EXPECT_EQ(offered.FOffer->text().toStdString(), words);
  EXPECT_EQ(offered.FTakeOffer->text().toStdString(), "Put its photos back here");
  // The window grows by the offer: the preview keeps its room.
  EXPECT_EQ(offered.FPreview->height(), plain.FPreview->height());
  test::ClickButton(&offered, "putBack");
  EXPECT_EQ(taken, 1);
  EXPECT_FALSE(offered.FTakeOffer->isEnabled());
  EXPECT_EQ(offered.FOffer->text().toStdString(),
            "The photos are being put back here; the status line shows how far it got.");
  offered.TakeOffer();
  EXPECT_EQ(taken, 1);
}

// The offer's words and button fit their places in each language.
TEST(FormRenameOfferShots, TheOfferFitsInEveryLanguage) {
  for (const TAppLanguage language : {TAppLanguage::alEnglish, TAppLanguage::alGerman, TAppLanguage::alFrench,
                                      TAppLanguage::alItalian, TAppLanguage::alSpanish}) {
    SCOPED_TRACE(LanguageCode(language));
    test::TAppDataDir app;
    const auto photos = TwoPhotos(app);
    Localizer().SetLanguage(language);
    const std::string words = LocFormat("rename.elsewhere.offer", "studio-pc.example.lan", "11:42");
    TFormRename form(photos, "", {}, {}, nullptr, TRenameOffer{words, [] {}});
    ASSERT_TRUE(test::ShowActive(&form));
    test::PumpEvents();
    const QImage shot = test::Shoot(&form, QString::fromStdString("rename-offer-" + std::string(LanguageCode(language))));
    Localizer().SetLanguage(TAppLanguage::alEnglish);
    ASSERT_FALSE(shot.isNull());
    // Every line of the words inside the label's height, the button's text inside the button.
    const QFontMetrics metrics(form.FOffer->font());
    const QRect needed = metrics.boundingRect(QRect(0, 0, form.FOffer->width(), 10000), Qt::TextWordWrap,
                                              form.FOffer->text());
    EXPECT_LE(needed.height(), form.FOffer->height()) << form.FOffer->text().toStdString();
    EXPECT_LE(QFontMetrics(form.FTakeOffer->font()).horizontalAdvance(form.FTakeOffer->text()) + 8,
              form.FTakeOffer->width());
    EXPECT_TRUE(test::Inside(test::Placed(form.FTakeOffer, &form), QRectF(0, 0, form.width(), form.height())));
  }
}

}  // namespace
}  // namespace orvid
