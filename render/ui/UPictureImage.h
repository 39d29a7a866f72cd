#pragma once
#include <QImage>

#include "develop/UBgraPicture.h"

namespace orvid {

// The picture as a read-only QImage::Format_RGB32 over its own pixels, without a copy: the image
// keeps the picture alive for as long as it (or any copy of it) exists. Painting it or reading
// it is fine; writing to it makes Qt take a copy first. A null picture gives a null image.
QImage WrapBgraPicture(const IBgraPicture& picture);

}  // namespace orvid
