#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "develop/ULensCorrection.h"

namespace orvid {

// One element of a parsed lensfun document.
class TXNode {
 public:
  explicit TXNode(std::string name) : Name(std::move(name)) {}
  std::string Name;  // "#root" for the document node
  std::string Text;  // character data directly inside, raw (not trimmed, not decoded)
  std::vector<std::pair<std::string, std::string>> Attrs;  // values entity-decoded
  std::vector<std::unique_ptr<TXNode>> Children;

  std::string Attr(const std::string& name) const;
  // The attribute's value in place ("" when it has none), valid while the node lives.
  std::string_view AttrView(std::string_view name) const;
  const TXNode* Child(const std::string& name) const;
};

// Nesting deeper than this ends the reading: the files are outside input.
inline constexpr int kLensfunMaxDepth = 64;

// The tree of a document, read as the database's own reading reads it.
std::unique_ptr<TXNode> ParseXml(std::string_view text);
double ParseLfFloat(std::string_view text, double defaultValue);
std::string NormalizeLfName(std::string_view text);

struct TLfCamera {
  std::vector<std::string> Makers;
  std::vector<std::string> Models;
  std::string Mount;
  double CropFactor = 0;
};

enum TLfCalibKind { lckDist, lckTca, lckVig };

struct TLfCalib {
  TLfCalibKind Kind = lckDist;
  std::string Model;
  double Focal = 0;
  double Aperture = 0;
  double Distance = 1000;
  std::array<double, 6> P{};
};

// What tells a lens apart from others of the database shown under the same name.
enum : std::uint8_t { lfTellMount = 1, lfTellCrop = 2, lfTellModel = 4 };

class TLfLens {
 public:
  std::string Maker;
  std::string Model;
  std::string Display;
  std::vector<std::string> Mounts;      // normalised (NormalizeLfName), for matching
  std::vector<std::string> MountNames;  // as the database writes them, for showing
  double CropFactor = 1;
  double AspectRatio = 1.5;
  std::string LensType = "rectilinear";
  double FocalMin = 0;
  double FocalMax = 0;
  std::vector<TLfCalib> Calibs;
  // The lens's own id, unique in the database (what the picker and a chosen profile name): Id(),
  // except for a lens that a later one of the same Id stands for there, whose mounts and crop
  // factor follow ("Canon|Canon EF 50mm f/1.4 USM|Canon EF|1.611").
  std::string Key;
  // lfTell... flags: what differs from the other lenses of the same full name.
  std::uint8_t Tells = 0;
  // LensNameTokens of Model, Display, Maker + " " + Model and Maker + " " + Display, cut as the
  // file is read (on every core) rather than at each lookup; NameTokensCut once they are.
  std::array<std::vector<std::string>, 4> NameTokens;
  bool NameTokensCut = false;

  std::string Id() const { return Maker + "|" + Model; }
  std::string FullName() const;
  bool Has(TLfCalibKind kind) const;
};

// The part of the lensfun database the program uses. Filled once, then only read.
class TLensfunDb {
 public:
  void LoadFolder(const std::string& folder);
  void LoadText(const std::string& text);
  int CameraCount() const { return static_cast<int>(FCameras.size()); }
  int LensCount() const { return static_cast<int>(FLenses.size()); }

  bool FindCamera(const std::string& make, const std::string& model, TLfCamera& camera) const;
  std::vector<const TLfLens*> LensesFor(const TLfCamera& camera, bool hasCamera) const;
  const TLfLens* FindLens(const TLfCamera& camera, bool hasCamera, const std::string& lensName, double focal) const;
  const TLfLens* LensById(const std::string& id) const;

  // Everything read, in load order (what the lookups search).
  const std::vector<TLfCamera>& Cameras() const { return FCameras; }
  const std::vector<std::unique_ptr<TLfLens>>& Lenses() const { return FLenses; }
  const std::map<std::string, std::vector<std::string>>& Compat() const { return FCompat; }

 private:
  // The calibrated lenses for the camera (any, without one), in load order.
  std::vector<const TLfLens*> FittingLenses(const TLfCamera& camera, bool hasCamera) const;
  // Reads a file's text into this database, unindexed: what it added before any fault stays.
  void ReadText(std::string_view text);
  // Takes `part`'s cameras, lenses and mounts after this one's, as though its file came next.
  void Absorb(TLensfunDb&& part);
  // Fills every lens's Key and Tells and indexes the keys; after each load.
  void IndexLenses();

  std::vector<TLfCamera> FCameras;
  std::vector<std::unique_ptr<TLfLens>> FLenses;
  std::map<std::string, std::vector<std::string>> FCompat;
  std::map<std::string, const TLfLens*> FIds;
};

// The folders searched: "lensfun" beside the program; "libs/lensfun/db" or "src/libs/lensfun/db"
// in up to 6 folders above it; then the system's lensfun data.
std::string FindLensfunFolder();
// The process-wide database, loaded on the first call; nullptr when there is none.
const TLensfunDb* LensfunDatabase();

std::vector<std::string> LensNameTokens(const std::string& name);
int LensNameScore(const std::string& a, const std::string& b);
bool InterpolateCalib(const TLfLens& lens, TLfCalibKind kind, double focal, std::string& model, std::array<double, 6>& p);
bool InterpolateVignetting(const TLfLens& lens, double focal, double aperture, double distance, std::array<double, 3>& k);
TLensModel LensfunModel(const TLfLens* lens, double cropFactor, double focal, double aperture, double distance,
                        int width, int height);

}  // namespace orvid
