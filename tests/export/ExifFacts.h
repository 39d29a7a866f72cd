#pragma once
#include <gtest/gtest.h>

#include "decode/ULibRaw.h"
#include "export/UExportImage.h"

namespace orvid::test {

// The facts of one shot with every EXIF field filled: texts with non-ASCII letters, an ISO past
// the 16-bit range and a time of 12:00:00 stored a hair short, as clocks in days come out.
inline TExifData SampleExifFacts() {
  TExifData f;
  f.Make = "Nikon";
  f.Model = "Z 8";
  f.Lens = "NIKKOR Z 50mm f/1.8 S";
  f.Software = "Orvid";
  f.Artist = "Zoë Ångström";
  f.Copyright = "(c) 2024 Zoë";
  f.Taken = RawDateTime(2024, 5, 6, 12, 0, 0) - 1e-10;
  f.ExposureTime = 1.0 / 250;
  f.FNumber = 2.8;
  f.FocalLength = 50;
  f.Iso = 102400;
  f.Width = 6000;
  f.Height = 4000;
  f.SpaceIsSrgb = true;
  return f;
}

// The camera facts the metadata reader takes back from a file written with SampleExifFacts.
inline void ExpectSampleFactsRead(const TRawMetadata& facts) {
  EXPECT_EQ(facts.Make, "Nikon");
  EXPECT_EQ(facts.Model, "Z 8");
  EXPECT_EQ(facts.Lens, "NIKKOR Z 50mm f/1.8 S");
  EXPECT_EQ(facts.Software, "Orvid");
  EXPECT_FLOAT_EQ(facts.Shutter, 1.0f / 250);
  EXPECT_FLOAT_EQ(facts.Aperture, 2.8f);
  EXPECT_FLOAT_EQ(facts.FocalLength, 50);
  EXPECT_FLOAT_EQ(facts.IsoSpeed, 65535);  // 102400 does not fit the tag
  EXPECT_DOUBLE_EQ(facts.Taken, RawDateTime(2024, 5, 6, 12, 0, 0));
}

}  // namespace orvid::test
