#include <gtest/gtest.h>

#include "decode/URasterSource.h"
#include "export/ExportPictures.h"
#include "export/UByteSink.h"
#include "export/UColorOut.h"
#include "export/UExifWriter.h"
#include "export/UPngWriter.h"
#include "export/UTiffWriter.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

// Exported PNG and TIFF files open again as photos: the raster decoder takes every depth and
// compression the writers make, with their embedded profile.
TEST(WrittenFiles, OpenAgainAsPhotos) {
  test::TTempDir dir;
  TEncodeInfo info;
  info.IccProfile = BuildIccProfile(osAdobeRgb);
  info.Dpi = 240;
  info.Metadata = xmCamera;
  info.ExifData.Make = "Orvid";
  info.Exif = BuildExifBlock(info.ExifData, info.Metadata, esRgb);
  for (const int bits : {8, 16})
    for (const int format : {0, 1, 2}) {  // PNG, TIFF, TIFF with Deflate
      const TExportBitmap b = test::GradientPicture(37, 23, bits, 3);
      TFileSink sink(dir.File(format == 0 ? "a.png" : "a.tif"));
      if (format == 0) {
        EncodePng(b, info, 6, sink);
      } else {
        EncodeTiff(b, info, format == 2 ? tcZip : tcNone, sink);
      }
      sink.Finish();
      TRasterInfo raster;
      const ILinearImage image = LoadRasterLinearFile(sink.Path(), 0, raster);
      ASSERT_NE(image, nullptr) << bits << " " << format;
      EXPECT_EQ(raster.Width, 37);
      EXPECT_EQ(raster.Height, 23);
      EXPECT_EQ(raster.Profile, "Adobe RGB (1998)");
    }
}

}  // namespace
}  // namespace orvid
