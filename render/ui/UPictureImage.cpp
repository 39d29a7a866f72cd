#include "render/ui/UPictureImage.h"

namespace orvid {

QImage WrapBgraPicture(const IBgraPicture& picture) {
  if (!picture) return {};
  // The const constructor: Qt never writes to these bytes, it copies on a write.
  auto* keep = new IBgraPicture(picture);
  QImage image(
      picture->Bits(), picture->Width(), picture->Height(), static_cast<qsizetype>(picture->Pitch()),
      QImage::Format_RGB32, [](void* info) { delete static_cast<IBgraPicture*>(info); }, keep);
  // Qt takes the keeper only with an image it could make.
  if (image.isNull()) delete keep;
  return image;
}

}  // namespace orvid
