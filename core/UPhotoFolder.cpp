/*
 * Recognises the photos of a folder by extension, lists them and deletes them with their sidecars.
 * The listing and XmpSharers both filter through IsPhotoFile, which looks the lower-cased
 * extension up in one table. DeletePhotoFiles removes the main file first and then asks XmpSharers
 * whether the common ".xmp" is still needed.
 */
#include "core/UPhotoFolder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/URenameRun.h"
#include "core/UText.h"
#include "core/UVirtualCopy.h"

namespace orvid {

namespace {

// The RAW extensions first, then those of the image files.
constexpr std::size_t kRawExtensionCount = 40;
// Entries are in lower case, as the names are lowered before the search. A new RAW extension
// belongs before ".jpg", with kRawExtensionCount and the array size raised together; otherwise
// IsRawFile would draw its border in the wrong place.
constexpr std::array<std::string_view, 45> kPhotoExtensions{
    ".3fr", ".ari", ".arw", ".bay", ".cap", ".cr2", ".cr3", ".crw", ".dcr", ".dcs", ".dng", ".drf",
    ".eip", ".erf", ".fff", ".iiq", ".k25", ".kdc", ".mdc", ".mef", ".mfw", ".mos", ".mrw", ".nef",
    ".nrw", ".orf", ".ori", ".pef", ".ptx", ".pxn", ".qtk", ".raf", ".raw", ".rw2", ".rwl", ".rwz",
    ".sr2", ".srf", ".srw", ".sti", ".jpg", ".jpeg", ".png", ".tif", ".tiff"};

// The marks sidecar shared by every photo of the folder with the same name before the extension.
std::string XmpSidecarOf(const std::string& photoPath) {
  // The extension is replaced, not added to: "a/IMG_1.CR2" gives "a/IMG_1.xmp".
  return photoPath.substr(0, photoPath.size() - ExtractFileExt(photoPath).size()) + ".xmp";
}

// Deletes a file that may be missing; false with the reason when it exists and stays.
bool DeleteExisting(const std::string& path, TFailure& failure) {
  if (SysUnlink(path) == 0 || errno == ENOENT) return true;
  // Kept at once, since building the message could change errno.
  const int error = errno;
  failure = {path, TErrorCause::System(error), "Cannot delete \"" + path + "\": " + std::strerror(error)};
  return false;
}

}  // namespace

bool IsPhotoFile(std::string_view fileName) {
  const std::string ext = LowerAZ(ExtractFileExt(std::string(fileName)));
  return std::find(kPhotoExtensions.begin(), kPhotoExtensions.end(), ext) != kPhotoExtensions.end();
}

std::string PhotoExtension(std::string_view path) {
  std::string ext = ExtractFileExt(std::string(path));
  // The mark stands last, so it is cut off and the extension before it is taken. IsPhotoFile looks
  // at the last extension alone.
  if (IsRenameRunMark(ext)) ext = ExtractFileExt(std::string(path.substr(0, path.size() - ext.size())));
  return ext;
}

bool IsRawFile(std::string_view fileName) {
  const std::string ext = LowerAZ(PhotoExtension(fileName));
  const auto rawEnd = kPhotoExtensions.begin() + kRawExtensionCount;
  return std::find(kPhotoExtensions.begin(), rawEnd, ext) != rawEnd;
}

std::vector<std::string> ListPhotoFiles(const std::string& folder, bool withCopies) {
  const std::vector<std::string> files = ListFolderFiles(folder);
  std::vector<std::string> photos;
  for (const std::string& f : files)
    if (IsPhotoFile(ExtractFileName(f))) photos.push_back(f);
  std::sort(photos.begin(), photos.end(),
            [](const std::string& a, const std::string& b) { return CompareUtf16Ordinal(a, b) < 0; });
  // The unfiltered listing goes along because photos no longer holds the sidecars.
  return withCopies ? ExpandWithCopies(photos, files) : photos;
}

std::vector<std::string> XmpSharers(std::string_view id) {
  const std::string photo = KeyPath(id);
  const std::string name = ExtractFileName(photo);
  const std::string xmpName = XmpSidecarOf(name);
  std::vector<std::string> sharers;
  for (const std::string& f : ListFolderFiles(ExtractFileDir(photo))) {
    const std::string other = ExtractFileName(f);
    // The photo itself is left out by name, so the answer is the same whether or not it still
    // exists. IMG.CR2 and IMG.JPG both lead to IMG.xmp and so share it.
    if (other != name && IsPhotoFile(other) && XmpSidecarOf(other) == xmpName) sharers.push_back(f);
  }
  std::sort(sharers.begin(), sharers.end(),
            [](const std::string& a, const std::string& b) { return CompareUtf16Ordinal(a, b) < 0; });
  return sharers;
}

bool DeletePhotoFiles(std::string_view id, TFailure& failure) {
  failure = {};
  // A virtual copy has only its own sidecar to lose; the photo and the shared marks stay.
  if (IsVirtualKey(id)) return DeleteExisting(CopyDopPath(id, KeyCopy(id)), failure);

  const std::string photo = KeyPath(id);
  std::vector<std::string> copySidecars;
  // Collected while the photo is still there, so that finding its copies does not depend on a file
  // already deleted.
  for (const std::int32_t n : ListCopies(photo)) copySidecars.push_back(CopyDopPath(photo, n));
  // The main file goes first: when it cannot be deleted, the sidecars are still untouched and the
  // photo keeps its edits and marks.
  if (!DeleteExisting(photo, failure)) return false;

  // Sidecar errors go into a record of their own, so `failure` stays empty when the result is
  // true.
  TFailure ignored;
  DeleteExisting(photo + ".dop", ignored);
  // A RAW+JPEG pair shares one ".xmp": it goes only with the last photo that uses it.
  if (XmpSharers(photo).empty()) DeleteExisting(XmpSidecarOf(photo), ignored);
  for (const std::string& s : copySidecars) DeleteExisting(s, ignored);
  return true;
}

}  // namespace orvid
