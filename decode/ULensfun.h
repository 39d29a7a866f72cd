#pragma once
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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
  const TXNode* Child(const std::string& name) const;
};

// Nesting deeper than this ends the reading: the files are outside input.
inline constexpr int kLensfunMaxDepth = 64;

std::unique_ptr<TXNode> ParseXml(const std::string& text);
std::string DecodeEntities(const std::string& text);
double ParseLfFloat(const std::string& text, double defaultValue);
std::string NormalizeLfName(const std::string& text);
void CollectElementTexts(const TXNode& node, const std::string& name, std::vector<std::string>& list);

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

class TLfLens {
 public:
  std::string Maker;
  std::string Model;
  std::string Display;
  std::vector<std::string> Mounts;
  double CropFactor = 1;
  double AspectRatio = 1.5;
  std::string LensType = "rectilinear";
  double FocalMin = 0;
  double FocalMax = 0;
  std::vector<TLfCalib> Calibs;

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

 private:
  void ReadLensfunXml(const TXNode& root);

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
