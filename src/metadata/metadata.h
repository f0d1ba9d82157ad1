// Readers of what is inside a file: the date and camera of a photo, the
// codecs of a video, the size of a printed model, the time a print takes.
// A pure library: it reads files and returns fields, and knows nothing of
// assets, the catalogue or the store.
//
// Field names (fields.h: one flat JSON object; each field absent when the
// file does not tell it):
//   images   taken_at, camera_make, camera_model, lens, focal_length_mm,
//            f_number, exposure_s, iso, gps_lat, gps_lon (signed decimal
//            degrees), orientation (EXIF, 1..8), width_px, height_px
//   media    duration_s, container, video_codec, audio_codec, width_px,
//            height_px, frame_rate, bit_rate, sample_rate_hz, channels,
//            title, artist, album, taken_at
//   pdf      pages, page_width_mm, page_height_mm
//   models   triangles, bbox_mm ([x, y, z] extent), area_mm2, volume_mm3,
//            closed, units (STL, OBJ, PLY, 3MF, glTF/GLB)
//   g-code   slicer, slicer_version, print_time_s, filament_mm, filament_g,
//            layer_height_mm, layer_count, nozzle_temp_c, bed_temp_c,
//            gcode_flavor, bbox_mm
//   dxf      units, bbox_mm (or bbox_drawing_units), layers, dxf_version
//
// `taken_at` is RFC 3339 with the offset the file gives
// ("2024-05-01T14:03:22+02:00", or "Z"). A file that gives a local time and
// no offset (EXIF without OffsetTimeOriginal) gets the local time as it is,
// without any offset: "2024-05-01T14:03:22". No offset is ever guessed.
//
// Bounds: the readers of our own run in time linear in the file and take
// memory that no count written in the file can raise (formats.h); they read
// files of at most kMaxParsedBytes, mapped rather than copied. ffprobe runs
// as a child process under fixed limits (formats.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "metadata/fields.h"

namespace kivo::metadata {

inline constexpr size_t kMaxParsedBytes = size_t{2} << 30;

struct Reading {
  Fields fields;
  // Empty when the file was read cleanly. Otherwise one line saying why
  // some or all fields are missing ("stl: 12 triangles announced, 3
  // present"), for the caller to log; the fields found still count.
  std::string problem;
};

// Reads the file at path as the format its extension names (with or without
// the dot, in any case: ".JPG", "stl"). Never fails: a file that cannot be
// read, or of an extension without a reader, gives empty fields and a
// problem. Safe to call from several threads at once.
Reading ReadMetadata(const std::string& path, std::string_view extension);

// Whether ReadMetadata has a reader for files of this extension.
bool HasReader(std::string_view extension);

}  // namespace kivo::metadata
