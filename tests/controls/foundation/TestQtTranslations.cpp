#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QStyle>
#include <QTreeView>
#include <string>
#include <vector>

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

// What of Qt's file dialog does not fit its room, in words: each header, the kind column's
// texts and each side bar entry, measured in their own fonts against the width they were given.
std::vector<std::string> CutTexts(QWidget* dialog) {
  std::vector<std::string> cut;
  auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
  auto* sidebar = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
  if (tree == nullptr || sidebar == nullptr) return {"no tree view or side bar"};
  const QHeaderView* header = tree->header();
  const int headerMargin = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  for (int c = 0; c < header->count(); ++c) {
    if (header->isSectionHidden(c)) continue;
    const QString text = header->model()->headerData(c, Qt::Horizontal).toString();
    const int need = header->fontMetrics().horizontalAdvance(text) + headerMargin;
    if (need > header->sectionSize(c))
      cut.push_back("header \"" + text.toStdString() + "\" needs " + std::to_string(need) + ", has " +
                    std::to_string(header->sectionSize(c)));
  }
  // The rows are the folders of the start folder: every kind cell holds the word for a folder.
  const int kindNeed = static_cast<const QAbstractItemView*>(tree)->sizeHintForColumn(2);
  if (kindNeed > header->sectionSize(2))
    cut.push_back("kind column needs " + std::to_string(kindNeed) + ", has " + std::to_string(header->sectionSize(2)));
  // Every column in view, without scrolling.
  if (header->length() > tree->viewport()->width())
    cut.push_back("columns need " + std::to_string(header->length()) + ", the view has " +
                  std::to_string(tree->viewport()->width()));
  for (int row = 0; row < sidebar->model()->rowCount(sidebar->rootIndex()); ++row) {
    const QModelIndex index = sidebar->model()->index(row, 0, sidebar->rootIndex());
    const int need = sidebar->sizeHintForIndex(index).width();
    if (need > sidebar->viewport()->width())
      cut.push_back("side bar \"" + index.data().toString().toStdString() + "\" needs " + std::to_string(need) +
                    ", has " + std::to_string(sidebar->viewport()->width()));
  }
  return cut;
}

// Qt's own pickers in every language: the translated headers, the word for a folder and the side
// bar's places are shown whole (German "Änderungsdatum", "Verzeichnis", French "Ordinateur",
// Italian "Dimensione" were cut).
TEST(QtTranslations, FilePickersFitTheirTranslatedTexts) {
  test::TFormHost host(QSize(300, 200));
  TLanguageBack back;
  TQtTranslations translations;
  const test::TTempDir start;
  test::WriteFile(start.File("Sommerurlaub/a.txt"), "x");
  for (const TAppLanguage language : {TAppLanguage::alEnglish, TAppLanguage::alItalian, TAppLanguage::alFrench,
                                      TAppLanguage::alSpanish, TAppLanguage::alGerman}) {
    Localizer().SetLanguage(language);
    for (const bool folder : {true, false}) {
      std::vector<std::string> cut;
      test::TModalDriver driver;
      driver.Then([&](QWidget* d) {
        auto* tree = d->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(tree, nullptr);
        // The folder's rows come from Qt's own worker.
        ASSERT_TRUE(test::Pump([&] {
          return tree->model()->rowCount(tree->rootIndex()) > 0 &&
                 !tree->model()->index(0, 2, tree->rootIndex()).data().toString().isEmpty();
        }));
        test::PumpEvents();
        cut = CutTexts(d);
        test::PressKey(d, Qt::Key_Escape);
      });
      if (folder)
        Dialogs().ChooseFolder("Ordner", start.Path());
      else
        Dialogs().ChooseOpenFiles(TFileChoice{"Datei", {}, start.Path(), {}, {}, false});
      EXPECT_EQ(driver.Answered(), 1);
      EXPECT_TRUE(cut.empty()) << LanguageCode(language) << (folder ? " folder: " : " file: ")
                               << ::testing::PrintToString(cut);
    }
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
