// Images: EXIF written with libexiv2 into small images that ffmpeg makes,
// read back through ReadMetadata.
#include <gtest/gtest.h>
#include <exiv2/exiv2.hpp>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "metadata/metadata.h"
#include "temp_dir.h"
#include "util/child_process.h"

namespace kivo::metadata {
namespace {

// A 64 x 48 picture in the format of the file name's extension.
std::string MakeImage(const kivo::testing::TempDir& dir, const std::string& name) {
  const std::string path = dir.File(name);
  // The lavfi source draws the picture, so no input file is needed, and -nostdin keeps ffmpeg from
  // reading the test's own input.
  std::vector<std::string> argv = {
      "/usr/bin/ffmpeg",     "-nostdin",  "-v", "error", "-f", "lavfi", "-i",
      "color=c=red:s=64x48", "-frames:v", "1"};
  // AVIF names its encoder and asks for a still picture; for the other formats ffmpeg chooses by
  // the extension.
  if (name.ends_with(".avif"))
    argv.insert(argv.end(), {"-c:v", "libaom-av1", "-still-picture", "1"});
  // The output path comes last because the options before it apply to it. With -y an existing file
  // is overwritten, which the XMP test needs as it makes the same name for each case.
  argv.insert(argv.end(), {"-y", path});
  auto run = RunChild(argv, {});
  EXPECT_TRUE(run && run->exit_status == 0) << name;
  return path;
}

void WriteExif(const std::string& path, const std::function<void(Exiv2::ExifData&)>& fill) {
  auto image = Exiv2::ImageFactory::open(path);
  // Read first, so that writing back keeps the image's other metadata; the Exif part is then
  // replaced by what fill sets.
  image->readMetadata();
  Exiv2::ExifData exif;
  fill(exif);
  image->setExifData(exif);
  image->writeMetadata();
}

void WriteXmp(const std::string& path, const std::string& key, const std::string& value) {
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  Exiv2::XmpData xmp;
  // The prefix in the key, such as exif or photoshop, has to be one that libexiv2 knows, or making
  // the key throws.
  xmp[key] = value;
  image->setXmpData(xmp);
  image->writeMetadata();
}

// Strings are parsed by the type of their tag, so "48/1 51/1 296/10" becomes three rationals:
// degrees, minutes and seconds. Numbers are given with an explicit type, since the C++ type
// decides how the value is stored.
void FullExif(Exiv2::ExifData& e) {
  e["Exif.Image.Make"] = "Nikon";
  e["Exif.Image.Model"] = "Z 6";
  e["Exif.Image.Orientation"] = uint16_t(6);
  e["Exif.Photo.DateTimeOriginal"] = "2024:05:01 14:03:22";
  e["Exif.Photo.OffsetTimeOriginal"] = "+02:00";
  e["Exif.Photo.LensModel"] = "NIKKOR Z 50mm f/1.8 S";
  e["Exif.Photo.FocalLength"] = Exiv2::URational(50, 1);
  e["Exif.Photo.FNumber"] = Exiv2::URational(18, 10);
  e["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
  e["Exif.Photo.ISOSpeedRatings"] = uint16_t(400);
  e["Exif.GPSInfo.GPSLatitudeRef"] = "N";
  e["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 296/10";
  e["Exif.GPSInfo.GPSLongitudeRef"] = "W";
  e["Exif.GPSInfo.GPSLongitude"] = "2/1 17/1 402/10";
}

TEST(MetadataImageTest, ReadsExifOfEachFormat) {
  kivo::testing::TempDir dir;
  // What FullExif must read back as. Date and offset are joined in ISO form, and rationals become
  // plain numbers: 18/10 gives 1.8 and 1/250 gives 0.004. The longitude is negative because its
  // reference is W: 2° 17' 40.2" gives -2.2945. Width and height come from the picture MakeImage
  // draws, not from a tag that FullExif sets.
  const nlohmann::json full = {{"taken_at", "2024-05-01T14:03:22+02:00"},
                               {"camera_make", "Nikon"},
                               {"camera_model", "Z 6"},
                               {"lens", "NIKKOR Z 50mm f/1.8 S"},
                               {"focal_length_mm", 50.0},
                               {"f_number", 1.8},
                               {"exposure_s", 0.004},
                               {"iso", 400},
                               {"gps_lat", 48 + 51 / 60.0 + 29.6 / 3600},
                               {"gps_lon", -(2 + 17 / 60.0 + 40.2 / 3600)},
                               {"orientation", 6},
                               {"width_px", 64},
                               {"height_px", 48}};
  struct Case {
    std::string what;
    // The extension is passed apart from the file name, so a case can hand over ".JPG" for a .jpg
    // file or "dng" for a .tif.
    std::string file, extension;
    std::function<void(Exiv2::ExifData&)> exif;  // none: no EXIF written
    nlohmann::json expected;
  };
  const Case cases[] = {
      {"jpeg", "full.jpg", ".JPG", FullExif, full},
      {"png", "full.png", "png", FullExif, full},
      // A DNG is a TIFF inside: the raw reader is the TIFF one.
      {"raw (tiff structure)", "full.tif", "dng", FullExif, full},
      {"no offset, aperture as APEX, south and east",
       "local.jpg",
       "jpg",
       [](Exiv2::ExifData& e) {
         e["Exif.Photo.DateTimeOriginal"] = "2024:05:01 14:03:22";
         // APEX counts in powers of the square root of two: the f-number is 2^(value/2), so 2
         // gives f/2.0.
         e["Exif.Photo.ApertureValue"] = Exiv2::URational(2, 1);
         e["Exif.GPSInfo.GPSLatitudeRef"] = "S";
         e["Exif.GPSInfo.GPSLatitude"] = "33/1 52/1 0/1";
         e["Exif.GPSInfo.GPSLongitudeRef"] = "E";
         // 151 + 12/60 + 36/3600 = 151.21, positive for east; the southern latitude above turns
         // negative.
         e["Exif.GPSInfo.GPSLongitude"] = "151/1 12/1 36/1";
         e["Exif.Image.Orientation"] = uint16_t(9);  // no such orientation: left out
       },
       {{"taken_at", "2024-05-01T14:03:22"},
        {"f_number", 2.0},
        {"gps_lat", -(33 + 52 / 60.0)},
        {"gps_lon", 151.21},
        {"width_px", 64},
        {"height_px", 48}}},
      {"an offset that is no offset",
       "badoffset.jpg",
       "jpg",
       [](Exiv2::ExifData& e) {
         e["Exif.Photo.DateTimeOriginal"] = "2024:05:01 14:03:22";
         // The hour has one digit instead of two. Only the offset is dropped; the date stays, as a
         // local time.
         e["Exif.Photo.OffsetTimeOriginal"] = "+2:00";
       },
       {{"taken_at", "2024-05-01T14:03:22"}, {"width_px", 64}, {"height_px", 48}}},
      {"a date never set",
       "unset.jpg",
       "jpg",
       [](Exiv2::ExifData& e) { e["Exif.Photo.DateTimeOriginal"] = "0000:00:00 00:00:00"; },
       {{"width_px", 64}, {"height_px", 48}}},
      {"no exif", "plain.jpg", "jpeg", nullptr, {{"width_px", 64}, {"height_px", 48}}},
      // An ISO base media file (as HEIF and CR3 are); libexiv2 writes none.
      {"avif", "plain.avif", "avif", nullptr, {{"width_px", 64}, {"height_px", 48}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = MakeImage(dir, c.file);
    // A null function tests false, so these images keep just what ffmpeg wrote.
    if (c.exif) WriteExif(path, c.exif);
    Reading r = ReadMetadata(path, c.extension);
    EXPECT_EQ(r.problem, "");
    const nlohmann::json got = r.fields.ToJson();
    // The loop below looks only at expected names; equal sizes are what rule out extra ones.
    EXPECT_EQ(got.size(), c.expected.size()) << got.dump();
    for (const auto& [key, want] : c.expected.items()) {
      SCOPED_TRACE(key);
      ASSERT_TRUE(got.contains(key)) << got.dump();
      // Fractions are compared with a tolerance, as the reader may round differently from the sums
      // above; integers and texts must match exactly.
      if (want.is_number_float()) {
        EXPECT_NEAR(got[key].get<double>(), want.get<double>(), 1e-6);
      } else {
        EXPECT_EQ(got[key], want);
      }
    }
  }
}

TEST(MetadataImageTest, DateFromXmpWhenExifHasNone) {
  kivo::testing::TempDir dir;
  struct Case {
    std::string key, value, taken_at;  // taken_at empty: none
  };
  // The fraction of a second is dropped and the offset is kept, be it -07:00 or Z. A date without
  // a time gives no taken_at at all, not one at midnight.
  const Case cases[] = {
      {"Xmp.exif.DateTimeOriginal", "2024-05-01T14:03:22.25-07:00", "2024-05-01T14:03:22-07:00"},
      {"Xmp.photoshop.DateCreated", "2024-05-01T14:03:22Z", "2024-05-01T14:03:22Z"},
      {"Xmp.photoshop.DateCreated", "2024-05-01", ""},  // no time of day
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string path = MakeImage(dir, "xmp.png");
    WriteXmp(path, c.key, c.value);
    Reading r = ReadMetadata(path, "png");
    EXPECT_EQ(r.problem, "");
    // A missing field reads as an empty string here, to match the empty expectation.
    EXPECT_EQ(r.fields.Text("taken_at").value_or(""), c.taken_at);
  }
}

TEST(MetadataImageTest, DamagedImagesGiveAProblemNotAnError) {
  kivo::testing::TempDir dir;
  const std::string jpeg = MakeImage(dir, "whole.jpg");
  std::string bytes;
  {
    std::ifstream in(jpeg, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Done before the second read, so that the cut case below starts from a file that holds Exif
  // data.
  WriteExif(jpeg, FullExif);
  std::string with_exif;
  {
    std::ifstream in(jpeg, std::ios::binary);
    with_exif.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string cases[][2] = {
      {"random.jpg", "not an image at all"},
      {"empty.jpg", ""},
      {"cut.jpg", with_exif.substr(0, 300)},
      {"missing.jpg", ""},
  };
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    // missing.jpg is never written, so its data in the table goes unused and the reader gets a
    // path with no file.
    const std::string path = name == "missing.jpg" ? dir.File(name) : dir.Write(name, data);
    Reading r = ReadMetadata(path, "jpg");
    EXPECT_FALSE(r.problem.empty());
    // A damaged file may still yield some fields, so their number is left open. They must make
    // valid JSON, though: dump throws on text that is not UTF-8.
    EXPECT_NO_THROW(r.fields.ToJson().dump());
  }
}

// The one-time set-up of libexiv2 and every reader's state hold when
// threads read at once, as background workers will.
TEST(MetadataImageTest, ThreadsReadAtOnce) {
  kivo::testing::TempDir dir;
  const std::string jpeg = MakeImage(dir, "shared.jpg");
  WriteExif(jpeg, FullExif);
  std::vector<std::thread> threads;
  // Sized before the threads start: each one writes its own element, so no lock is needed and
  // nothing moves in memory.
  std::vector<std::string> got(8);
  for (size_t i = 0; i < got.size(); ++i) {
    // i is captured by value, because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] { got[i] = ReadMetadata(jpeg, "jpg").fields.ToJson().dump(); });
  }
  for (auto& t : threads) t.join();
  const Reading alone = ReadMetadata(jpeg, "jpg");
  // Without this, eight equally empty results would pass the comparison below.
  EXPECT_TRUE(alone.fields.Has("taken_at"));
  for (const std::string& g : got) EXPECT_EQ(g, alone.fields.ToJson().dump());
}

}  // namespace
}  // namespace kivo::metadata
