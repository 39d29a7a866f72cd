#pragma once
// Finds text that does not fit where it is drawn. Every visible widget of a window is drawn again
// into a recorder that keeps each piece of text with the room it had (the widget, less what its
// parents and the painter's clip cut away), so painted controls are checked like Qt's own. Fixed
// texts of the interface that ElideToWidth had to shorten count too; names the user gave (a long
// preset or file name) may be shortened.
//
//   test::TLayoutCheck check;                 // from before the window is built
//   ...
//   EXPECT_TRUE(check.Problems(&window).empty()) << check.Describe(&window);
#include <QFont>
#include <QRectF>
#include <QString>
#include <string>
#include <vector>

class QWidget;

namespace orvid::test {

struct TTextProblem {
  QString Kind;    // "cut": beyond its room; "overlap": over another text; "elided": a fixed text shortened
  QString Text;
  QString Widget;  // the drawing widget's class and object names, up to the window
  QRectF Box;      // in the window's coordinates
  QRectF Room;
};

class TLayoutCheck {
 public:
  TLayoutCheck();
  ~TLayoutCheck();
  TLayoutCheck(const TLayoutCheck&) = delete;
  TLayoutCheck& operator=(const TLayoutCheck&) = delete;

  // The problems of the window as it is now.
  std::vector<TTextProblem> Problems(QWidget* window);
  // The same as text, one line each; empty when there are none.
  std::string Describe(const std::vector<TTextProblem>& problems) const;

 private:
  struct TElided {
    QString Full;
    double Width;
    QFont Font;
    QString Shown;  // the shortened text
  };
  void Observe();
  bool FixedTextCut(const TElided& elided) const;

  std::vector<TElided> elided_;
};

}  // namespace orvid::test
