// Tests reach a window's parts by object name: the part is found at any depth, and a missing,
// doubled or mistyped name fails the test with the name rather than crashing it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <stdexcept>

#include "fixtures/WindowPart.h"

namespace orvid {
namespace {

TEST(WindowPart, FindsThePartByNameAtAnyDepth) {
  QWidget window;
  auto* panel = new QWidget(&window);
  auto* label = new QLabel(panel);
  label->setObjectName("LabelStatus");
  auto* timer = new QTimer(&window);
  timer->setObjectName("SearchTimer");
  EXPECT_EQ(&test::Part<QLabel>(window, "LabelStatus"), label);
  EXPECT_EQ(&test::Part<QWidget>(window, "LabelStatus"), label);
  EXPECT_EQ(&test::Part<QTimer>(window, "SearchTimer"), timer);
}

TEST(WindowPart, AMissingDoubledOrMistypedPartFailsTheTest) {
  QWidget window;
  auto* panel = new QWidget(&window);
  (new QLabel(&window))->setObjectName("LabelStatus");
  (new QPushButton(panel))->setObjectName("ButtonMenu");
  (new QPushButton(panel))->setObjectName("ButtonAdd");
  (new QPushButton(&window))->setObjectName("ButtonAdd");
  // The exception ends the test after the failure; caught here so that the next case runs.
  auto reach = [&](auto part) {
    try {
      part();
    } catch (const std::logic_error&) {
    }
  };
  EXPECT_NONFATAL_FAILURE(reach([&] { test::Part<QLabel>(window, "LabelFolder"); }), "no part named \"LabelFolder\"");
  EXPECT_NONFATAL_FAILURE(reach([&] { test::Part<QPushButton>(window, "ButtonAdd"); }),
                          "2 parts named \"ButtonAdd\"");
  EXPECT_NONFATAL_FAILURE(reach([&] { test::Part<QLabel>(window, "ButtonMenu"); }),
                          "the part named \"ButtonMenu\" is a QPushButton");
  // The failure ends the test: nothing is returned.
  EXPECT_NONFATAL_FAILURE(EXPECT_THROW(test::Part<QPushButton>(window, "LabelStatus"), std::logic_error),
                          "is a QLabel");
}

}  // namespace
}  // namespace orvid
