#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>

#include "controls/foundation/UDialogs.h"
#include "controls/foundation/UQtTranslations.h"
#include "core/ULocalizer.h"
#include "fixtures/TempDir.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// The texts of the dialog's button box, in order.
QStringList ButtonTexts(QWidget* dialog) {
  QStringList texts;
  if (auto* box = dialog->findChild<QDialogButtonBox*>())
    for (QAbstractButton* b : box->buttons()) texts << b->text();
  return texts;
}

QStringList ContextMenuTexts() {
  QLineEdit edit;
  std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
  QStringList texts;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) texts << a->text().section(QLatin1Char('\t'), 0, 0);  // less the shortcut
  return texts;
}

struct TLanguageBack {
  ~TLanguageBack() { Localizer().SetLanguage(TAppLanguage::alEnglish); }
};

TEST(QtTranslations, FileDialogAndContextMenuFollowTheLanguage) {
  test::TFormHost host(QSize(300, 200));
  TLanguageBack back;
  TQtTranslations translations;
  EXPECT_EQ(translations.Installed(), "");
  const QStringList english = ContextMenuTexts();
  ASSERT_TRUE(english.contains("&Undo")) << english.join("|").toStdString();

  Localizer().SetLanguage(TAppLanguage::alGerman);
  EXPECT_EQ(translations.Installed(), "de");
  QStringList shown;
  test::TModalDriver driver;
  driver.Then([&](QWidget* d) {
    shown = ButtonTexts(d);
    test::PressKey(d, Qt::Key_Escape);
  });
  const test::TTempDir start;
  Dialogs().ChooseFolder("Ordner", start.Path());
  EXPECT_EQ(driver.Answered(), 1);
  EXPECT_TRUE(shown.contains("Abbrechen")) << shown.join("|").toStdString();
  EXPECT_FALSE(shown.contains("Cancel")) << shown.join("|").toStdString();
  EXPECT_TRUE(ContextMenuTexts().contains("&Rückgängig")) << ContextMenuTexts().join("|").toStdString();

  // Every language of the program has Qt's texts; English goes back to Qt's own.
  const std::pair<TAppLanguage, const char*> others[] = {
      {TAppLanguage::alFrench, "fr"}, {TAppLanguage::alItalian, "it"}, {TAppLanguage::alSpanish, "es"}};
  for (const auto& [language, code] : others) {
    Localizer().SetLanguage(language);
    EXPECT_EQ(translations.Installed(), code);
    EXPECT_NE(ContextMenuTexts(), english) << code;
  }
  Localizer().SetLanguage(TAppLanguage::alEnglish);
  EXPECT_EQ(translations.Installed(), "");
  EXPECT_EQ(ContextMenuTexts(), english);
}

// The file dialog's kind column: a folder is called so in every language, also where the
// system's catalogue lacks the word; other texts are left to Qt.
TEST(QtTranslations, FolderKindInEveryLanguage) {
  TLanguageBack back;
  TQtTranslations translations;
  const test::TTempDir dir;
  const QFileInfo folder(QString::fromStdString(dir.Path()));
  const std::pair<TAppLanguage, const char*> cases[] = {
      {TAppLanguage::alEnglish, "Folder"},   {TAppLanguage::alFrench, "Dossier"}, {TAppLanguage::alItalian, "Cartella"},
      {TAppLanguage::alSpanish, "Carpeta"}, {TAppLanguage::alGerman, "Verzeichnis"},  // Qt's own word
  };
  for (const auto& [language, word] : cases) {
    Localizer().SetLanguage(language);
    EXPECT_EQ(QFileIconProvider().type(folder).toStdString(), word) << static_cast<int>(language);
    EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Not ours").toStdString(), "Not ours");
  }
}

TEST(QtTranslations, StartsInTheCurrentLanguageAndLeavesQtEnglishWhenGone) {
  TLanguageBack back;
  Localizer().SetLanguage(TAppLanguage::alFrench);
  {
    TQtTranslations translations;
    EXPECT_EQ(translations.Installed(), "fr");
    EXPECT_FALSE(ContextMenuTexts().contains("&Undo"));
  }
  EXPECT_TRUE(ContextMenuTexts().contains("&Undo"));
  // A system without Qt's catalogues keeps the English texts, without an error.
  test::TTempDir empty;
  TQtTranslations none(QString::fromStdString(empty.Path()));
  EXPECT_EQ(none.Installed(), "");
  EXPECT_TRUE(ContextMenuTexts().contains("&Undo"));
}

}  // namespace
}  // namespace orvid
