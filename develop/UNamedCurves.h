#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/UEditState.h"
#include "develop/UToneCurve.h"

namespace orvid {

// The five channel curves of a target as canonical curve texts (CleanCurveText), by
// TCurveChannel; the empty text for a channel without a curve.
using TCurveSet = std::array<std::string, CurveChannelCount>;

// A set of curves the user saved under a name: one ".ovcurve" file in CurvesFolder.
struct TNamedCurve {
  std::string Id;        // the file name without ".ovcurve"
  std::string Name;      // trimmed, never empty
  std::string FileName;  // full path
  TCurveSet Curves;
};

inline constexpr std::string_view kNamedCurveExtension = ".ovcurve";
// Larger files are no curve of ours and are skipped unread.
inline constexpr std::uint64_t kNamedCurveMaxBytes = UINT64_C(1) << 20;

// The channel's member in the file ("luma", "rgb", "red", "green", "blue").
const char* CurveChannelName(TCurveChannel channel);

// AppDataFolder/curves.
std::string CurvesFolder();
// The text CurveToJson writes for the curve the text holds; empty for a blank, damaged or
// identity curve. Equal texts mean equal curves.
std::string CleanCurveText(std::string_view text);
// The canonical curve of each channel key of the scope; all empty for a nil state.
TCurveSet ReadCurveSet(const IEditState& state, std::string_view scope);
bool IsEmptyCurveSet(const TCurveSet& set);
// The changes that make the scope's five curve keys hold the set: a Json change for every
// channel whose curve differs and that the set has, a removal for one the set lacks.
std::vector<TEditChange> CurveSetChanges(const IEditState& state, std::string_view scope, const TCurveSet& set);

// The file text, and back (Id and FileName stay empty); false for a file that is no named curve.
std::string NamedCurveToJson(const TNamedCurve& curve);
bool NamedCurveFromJson(std::string_view text, TNamedCurve& curve);

// Every readable file of the folder, sorted by name (A-Z folded, ties by file name). Never raises:
// a missing folder is empty, a bad file is left out.
std::vector<TNamedCurve> LoadNamedCurves();
// The listed curve whose Id is exactly id; false and an empty record when none.
bool FindNamedCurve(std::string_view id, TNamedCurve& curve);
// Another listed curve (not exceptId) has this name, both trimmed, A-Z folded.
bool NamedCurveNameTaken(std::string_view name, std::string_view exceptId);

// These raise EFileError when the file system refuses, EArgumentException for a blank name.
TNamedCurve CreateNamedCurve(std::string_view name, const TCurveSet& curves);
void SetNamedCurveCurves(TNamedCurve& curve, const TCurveSet& curves);
void RenameNamedCurve(TNamedCurve& curve, std::string_view name);
// A file already gone is no error.
void DeleteNamedCurve(const TNamedCurve& curve);
void WriteNamedCurve(const TNamedCurve& curve);

}  // namespace orvid
