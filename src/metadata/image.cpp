// Images with libexiv2. libexiv2 throws (its own errors and the standard
// library's): every call sits inside the one try block of ReadImage.
#include <exiv2/exiv2.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "metadata/formats.h"
#include "metadata/metadata.h"
#include "metadata/scan.h"

namespace kivo::metadata {

namespace {

// libexiv2 logs warnings to standard error by default, and its XMP parser
// must be set up once before threads use it.
void SetUpOnce() {
  static std::once_flag once;
  // Threads that arrive during the first call wait here until it ends, so none goes on to open an
  // image with the set-up half done.
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
    // HEIF, AVIF and CR3 (ISO base media files) are read only when asked.
    Exiv2::enableBMFF(true);
  });
}

// A key with no values counts as absent, so callers may read value 0. The pointer leads into exif
// and is good only while that stays unchanged.
const Exiv2::Exifdatum* Find(const Exiv2::ExifData& exif, const char* key) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end() || it->count() == 0) return nullptr;
  return &*it;
}

std::optional<std::string> Text(const Exiv2::ExifData& exif, const char* key) {
  const Exiv2::Exifdatum* d = Find(exif, key);
  if (d == nullptr) return std::nullopt;
  std::string s = d->toString();
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
  // Fields padded with nothing but blanks count as absent, which lets ReadExif and ReadImage go on
  // to their next source.
  if (s.empty()) return std::nullopt;
  return s;
}

// n picks one value of a field with several, such as the three parts of a GPS coordinate; too few
// values give nullopt.
std::optional<double> Real(const Exiv2::ExifData& exif, const char* key, long n = 0) {
  const Exiv2::Exifdatum* d = Find(exif, key);
  if (d == nullptr || d->count() <= n) return std::nullopt;
  const Exiv2::Rational r = d->toRational(n);
  if (d->typeId() == Exiv2::unsignedRational || d->typeId() == Exiv2::signedRational) {
    // A zero denominator is taken as unknown. Otherwise the division is done in double: 1/250
    // gives 0.004.
    if (r.second == 0) return std::nullopt;
    return static_cast<double>(r.first) / r.second;
  }
  const double v = d->toFloat(n);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// "2024:05:01 14:03:22" and "+02:00" to "2024-05-01T14:03:22+02:00".
std::optional<std::string> TakenAt(std::string date, const std::optional<std::string>& offset) {
  if (date.size() < 19 || date[4] != ':' || date[7] != ':') return std::nullopt;
  // Cuts whatever follows the seconds, so that the offset can be joined on directly.
  date.resize(19);
  date[4] = date[7] = '-';
  // An offset that is no offset leaves the local time alone.
  if (offset) {
    if (auto t = scan::Rfc3339(date + *offset)) return t;
  }
  return scan::Rfc3339(date);
}

// XMP's dates are ISO 8601 already; a photo edited elsewhere may keep its
// date only there.
std::optional<std::string> XmpTakenAt(const Exiv2::XmpData& xmp) {
  for (const char* key : {"Xmp.exif.DateTimeOriginal", "Xmp.photoshop.DateCreated"}) {
    auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it == xmp.end()) continue;
    // A date that does not parse moves on to the next key instead of ending the search.
    if (auto t = scan::Rfc3339(it->toString())) return t;
  }
  return std::nullopt;
}

// Needs all three parts and the hemisphere letter, since the sign is unknown without it. 52, 30
// and 36 with 'S' give 52 + 30/60 + 36/3600 = 52.51, returned as -52.51.
std::optional<double> Degrees(const Exiv2::ExifData& exif, const char* key, const char* ref_key,
                              char negative) {
  auto d = Real(exif, key, 0), m = Real(exif, key, 1), s = Real(exif, key, 2);
  auto ref = Text(exif, ref_key);
  if (!d || !m || !s || !ref || ref->empty()) return std::nullopt;
  const double v = *d + *m / 60 + *s / 3600;
  return (*ref)[0] == negative ? -v : v;
}

void ReadExif(const Exiv2::ExifData& exif, Fields& out) {
  auto date = Text(exif, "Exif.Photo.DateTimeOriginal");
  auto offset = Text(exif, "Exif.Photo.OffsetTimeOriginal");
  if (!date) {
    date = Text(exif, "Exif.Image.DateTime");
    // The offset is replaced together with the date, so one tag's time is never joined to the
    // other tag's offset. This happens only when the first date is absent, not when it fails to
    // parse.
    offset = Text(exif, "Exif.Photo.OffsetTime");
  }
  if (date) {
    if (auto t = TakenAt(*date, offset)) out.SetText("taken_at", *t);
  }
  if (auto v = Text(exif, "Exif.Image.Make")) out.SetText("camera_make", *v);
  if (auto v = Text(exif, "Exif.Image.Model")) out.SetText("camera_model", *v);
  if (auto v = Text(exif, "Exif.Photo.LensModel")) out.SetText("lens", *v);
  if (auto v = Real(exif, "Exif.Photo.FocalLength"); v && *v > 0)
    out.SetReal("focal_length_mm", *v);
  if (auto v = Real(exif, "Exif.Photo.FNumber"); v && *v > 0) {
    out.SetReal("f_number", *v);
  } else if (auto apex = Real(exif, "Exif.Photo.ApertureValue")) {
    // ApertureValue is logarithmic, twice the base-2 logarithm of the f-number, so a value of 4
    // gives 2 to the power 2, f/4.
    out.SetReal("f_number", std::pow(2.0, *apex / 2));
  }
  if (auto v = Real(exif, "Exif.Photo.ExposureTime"); v && *v > 0) out.SetReal("exposure_s", *v);
  // The upper limit keeps the cast to an integer in range.
  if (auto v = Real(exif, "Exif.Photo.ISOSpeedRatings"); v && *v > 0 && *v < 1e9) {
    out.SetInt("iso", static_cast<int64_t>(*v));
  }
  auto lat = Degrees(exif, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef", 'S');
  auto lon = Degrees(exif, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef", 'W');
  // Both coordinates are written or neither, as half a position is of no use.
  if (lat && lon && std::abs(*lat) <= 90 && std::abs(*lon) <= 180) {
    out.SetReal("gps_lat", *lat);
    out.SetReal("gps_lon", *lon);
  }
  if (auto v = Real(exif, "Exif.Image.Orientation"); v && *v >= 1 && *v <= 8) {
    out.SetInt("orientation", static_cast<int64_t>(*v));
  }
}

}  // namespace

Status ReadImage(const std::string& path, Fields& out) {
  SetUpOnce();
  std::error_code ec;
  // The overload with an error code reports a missing file without throwing, which matters because
  // this runs before the try block.
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return Fail(ErrnoError(ec.value(), "stat"));
  if (size > kMaxParsedBytes) return Fail("larger than 2 GiB");
  try {
    auto image = Exiv2::ImageFactory::open(path);
    if (image.get() == nullptr) return Fail("exiv2: cannot open");
    // Fills the EXIF and XMP data and the pixel size; the calls below would find them empty before
    // it.
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    ReadExif(exif, out);
    // Tests the field rather than the tag, so XMP is also tried when EXIF had a date that did not
    // parse.
    if (!out.Has("taken_at")) {
      if (auto t = XmpTakenAt(image->xmpData())) out.SetText("taken_at", *t);
    }
    int64_t w = image->pixelWidth(), h = image->pixelHeight();
    if (w <= 0 || h <= 0) {
      // Raw files: the size the camera wrote.
      w = static_cast<int64_t>(Real(exif, "Exif.Photo.PixelXDimension").value_or(0));
      h = static_cast<int64_t>(Real(exif, "Exif.Photo.PixelYDimension").value_or(0));
    }
    if (w > 0 && h > 0) {
      out.SetInt("width_px", w);
      out.SetInt("height_px", h);
    }
    // Lenses named only in the maker's notes.
    if (!out.Has("lens")) {
      auto it = Exiv2::lensName(exif);
      if (it != exif.end()) {
        std::string name = it->print(&exif);
        // A name made only of digits, spaces and parentheses is a bare lens number: "(137)" is
        // dropped, while "50mm" passes for its letters.
        if (!name.empty() && name.find_first_not_of("0123456789 ()") != std::string::npos &&
            name.find("Unknown") == std::string::npos) {
          out.SetText("lens", name);
        }
      }
    }
  } catch (const std::exception& e) {
    // Fields set before the exception stay in out.
    return Fail(std::string("exiv2: ") + e.what());
  } catch (...) {
    return Fail("exiv2: unknown exception");
  }
  return {};
}

}  // namespace kivo::metadata
