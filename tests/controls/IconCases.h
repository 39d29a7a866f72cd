/*
 * Builds a table that ties a name and a drawing function to the pens expected of that drawing, so
 * that one loop can go through the icons. AllIcons makes the table afresh on each call and returns
 * it by value, so callers share nothing. Painters that need one more argument, such as a tab, a
 * glyph or a flag, are wrapped in lambdas that fix it and leave the one signature of TIconPainter.
 */
#pragma once
// Every icon painter with the stroke pens it uses, for the icon tests and the icon sheet.
#include <QPainter>
#include <string>
#include <utility>
#include <vector>

#include "controls/UDevelopIcons.h"
#include "controls/UIconButton.h"

namespace orvid::test {

// A painter with the stroke pens it uses, as (minimum, factor) pairs.
struct TIconCase {
  std::string Name;
  TIconPainter Painter;
  // Empty for an icon listed without a stroke pen, such as "menu"; two pairs stand for two pens,
  // as "tabMasks" has (1.2, 1.5) and (1.6, 2.6).
  std::vector<std::pair<double, double>> Pens;
};

inline TIconPainter Tab(TDevelopTab tab) {
  // The tab is captured by value because the painter outlives this call; a reference would dangle
  // by the time the icon is drawn.
  return [tab](QPainter& c, QRectF r, std::uint32_t colour, float o) { DrawTabIcon(c, r, tab, colour, o); };
}
inline TIconPainter Glyph(TGeometryGlyph glyph) {
  return [glyph](QPainter& c, QRectF r, std::uint32_t colour, float o) { DrawGeometryGlyph(c, r, glyph, colour, o); };
}

// The rows are kept by hand, so a new painter, tab or glyph is covered only once it has a row
// here.
inline std::vector<TIconCase> AllIcons() {
  using P = std::vector<std::pair<double, double>>;
  // Shared by many rows: a changed number changes what is expected of each icon that uses it. An
  // icon that differs gets its own list, as "tabCurve" does.
  const P p1_14{{1, 1.4}}, p12_15{{1.2, 1.5}};
  return {
      {"padlock", DrawPadlockIcon, {{1, 1.6}}},
      {"browse", DrawBrowseIcon, {{1.1, 1.5}}},
      {"save", DrawSaveIcon, {{1.1, 1.5}}},
      {"delete", DrawDeleteIcon, {{1.1, 1.5}}},
      {"linearMask", DrawLinearMaskIcon, {{1, 1.3}, {1, 1.1}}},
      {"radialMask", DrawRadialMaskIcon, {{1, 1.3}}},
      {"brushMask", DrawBrushMaskIcon, {{1.2, 1.8}}},
      {"luminosityMask", DrawLuminosityMaskIcon, {}},
      {"colorMask", DrawColorMaskIcon, {{1.4, 2.4}}},
      {"subjectMask", DrawSubjectMaskIcon, {}},
      {"circleShape", DrawCircleShapeIcon, {}},
      {"squareShape", DrawSquareShapeIcon, {}},
      {"triangleShape", DrawTriangleShapeIcon, {}},
      {"eraser", DrawEraserIcon, p1_14},
      {"newMask", DrawNewMaskIcon, {{1, 1.5}}},
      {"addMode", DrawAddModeIcon, {}},
      {"subtractMode", DrawSubtractModeIcon, {{1, 1.2}}},
      {"intersectMode", DrawIntersectModeIcon, {{1, 1.2}}},
      {"duplicate", DrawDuplicateIcon, p1_14},
      {"invert", DrawInvertIcon, p1_14},
      {"singleView", DrawSingleViewIcon, p1_14},
      {"splitView", DrawSplitViewIcon, p1_14},
      {"compareView", DrawCompareViewIcon, p1_14},
      {"surveyView", DrawSurveyViewIcon, p1_14},
      {"filter", DrawFilterIcon, p1_14},
      {"sort", DrawSortIcon, p1_14},
      {"menu", DrawMenuIcon, {}},
      {"reset", DrawResetIcon, {{1.1, 1.5}}},
      {"eyeOpen", DrawEyeOpenIcon, {{1.1, 1.4}}},
      {"eyeClosed", [](QPainter& c, QRectF r, std::uint32_t k, float o) { DrawEyeIcon(c, r, false, k, o); }, {{1.1, 1.4}}},
      {"chevronDown", [](QPainter& c, QRectF r, std::uint32_t k, float o) { DrawChevronIcon(c, r, true, k, o); }, {{1.2, 1.6}}},
      {"chevronRight", [](QPainter& c, QRectF r, std::uint32_t k, float o) { DrawChevronIcon(c, r, false, k, o); }, {{1.2, 1.6}}},
      {"tabBase", Tab(TDevelopTab::dtBase), p12_15},
      {"tabCurve", Tab(TDevelopTab::dtCurve), {{1, 1}, {1.2, 1.6}}},
      {"tabColor", Tab(TDevelopTab::dtColor), p12_15},
      {"tabDetail", Tab(TDevelopTab::dtDetail), p12_15},
      {"tabGeometry", Tab(TDevelopTab::dtGeometry), p12_15},
      {"tabMasks", Tab(TDevelopTab::dtMasks), {{1.2, 1.5}, {1.6, 2.6}}},
      {"tabRetouch", Tab(TDevelopTab::dtRetouch), p12_15},
      {"rotateLeft", Glyph(TGeometryGlyph::ggRotateLeft), p12_15},
      {"rotateRight", Glyph(TGeometryGlyph::ggRotateRight), p12_15},
      {"flipHorizontal", Glyph(TGeometryGlyph::ggFlipHorizontal), p12_15},
      {"flipVertical", Glyph(TGeometryGlyph::ggFlipVertical), p12_15},
      {"straighten", Glyph(TGeometryGlyph::ggStraighten), p12_15},
  };
}

}  // namespace orvid::test
