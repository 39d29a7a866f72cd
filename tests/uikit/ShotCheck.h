#pragma once
// Checks of what a screenshot shows, in local units of the grabbed widget, so that one check holds
// at every scale a "...Shots" suite runs at:
//  - where two grabs differ (a hover, a pressed state, a spinner, a note): ChangedBox;
//  - where something is drawn over a plain background (a text, a mark): InkBox;
//  - whether a box lies inside another (a text inside its control): Inside.
//
//   const QImage idle = test::Grab(bar);
//   test::MoveMouse(bar, chip.center());
//   EXPECT_TRUE(test::Inside(test::ChangedBox(idle, test::Grab(bar)), chip));
#include <QImage>
#include <QRectF>
#include <QWidget>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace orvid::test {

// Where a widget is, in local units of one of its ancestors (the widget grabbed).
QRectF Placed(const QWidget* child, const QWidget* ancestor);

// The smallest box holding every pixel (within `area`, when given) whose red, green or blue
// differs by more than the tolerance between the two grabs (same size); empty when none does.
QRectF ChangedBox(const QImage& before, const QImage& after, const QRectF& area = {}, int tolerance = 12);
// The smallest box, within `area`, holding every pixel that differs from the background colour
// by more than the tolerance; empty when the area is plain.
QRectF InkBox(const QImage& grab, const QRectF& area, std::uint32_t background, int tolerance = 12);
// The share (0..1) of the pixels in `area` whose colour is within the tolerance of `argb`.
double ShareNear(const QImage& grab, const QRectF& area, std::uint32_t argb, int tolerance = 12);

// What a control draws on its face (a text, an icon), looked for in its middle band against the
// face's colour just inside its left end: it keeps `margin` clear of both ends, so nothing is cut.
::testing::AssertionResult InkClearOfEnds(const QImage& grab, const QRectF& control, double margin = 4);

// Whether `inner` is not empty and lies inside `outer`, with a device pixel of slack for
// rounding at fractional scales.
::testing::AssertionResult Inside(const QRectF& inner, const QRectF& outer);
std::string Describe(const QRectF& r);

}  // namespace orvid::test
