// The readers of each format, on the bytes of a whole file (the entry point
// maps the file; tests and fuzz targets pass memory). Each adds what it
// finds to out and gives an error when the file is not of its format or is
// damaged; the fields found before the damage stay in out (partial), so a
// caller keeps them either way.
//
// Bounds, for every reader: time linear in the input, and memory that no
// count written in the file can raise: lists grow only as their items are
// actually read, and a count is checked against the bytes left before it is
// trusted. What each keeps besides is said at its function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "metadata/fields.h"
#include "util/error.h"

namespace kivo::metadata {

// STL, ASCII or binary. A binary file is one whose triangle count matches
// its size, or whose start is not "solid"; a count past the end is cut to
// the triangles present (and an error says so). Keeps the closedness check
// of mesh.h.
Status ReadStl(std::string_view bytes, Fields& out);

// Wavefront OBJ: "v" positions and "f" polygons (fanned into triangles;
// negative indices count back from the last position). Keeps the positions
// read so far (Positions in mesh.h) and the closedness check.
Status ReadObj(std::string_view bytes, Fields& out);

// PLY, ASCII or binary of either byte order: the "vertex" element's x, y, z
// and the "face" element's index list; other elements are skipped. Keeps the
// positions (Positions in mesh.h: only as many as the bytes hold) and the
// closedness check.
Status ReadPly(std::string_view bytes, Fields& out);

// glTF 2.0, as JSON text (.gltf, buffers as data: URIs) or binary (.glb):
// every triangle primitive's POSITION accessor, through its indices when it
// has some, for each mesh as the default scene's nodes place it (their
// transforms applied; a mesh used by two nodes counts twice). A file without
// scenes has each mesh measured once where it stands. glTF's metres are
// turned into millimetres; `units` is "meter". A buffer in another file
// cannot be read and is skipped. The JSON is parsed whole, so it may be at
// most kMaxGltfJsonBytes. Since instances repeat a mesh's work, at most
// kMaxGltfTriangles are measured in all (then an error says so), and at
// most 100,000 node instances visited.
inline constexpr size_t kMaxGltfJsonBytes = size_t{32} << 20;
inline constexpr uint64_t kMaxGltfTriangles = 20'000'000;
Status ReadGltf(std::string_view bytes, Fields& out);

// The XML of a 3MF package's model parts, read as it streams in pieces of
// any size: each part's `unit` and every object's vertices and triangles (a
// triangle's indices name vertices of its own object). Objects are measured
// as they are defined, once each: components and build items, with their
// transforms, are not followed. Keeps one object's positions at a time
// (Positions in mesh.h) and at most kMaxXmlTagBytes of a tag split across
// pieces.
inline constexpr size_t kMaxXmlTagBytes = size_t{64} << 10;
class ThreeMfModelReader {
 public:
  ThreeMfModelReader();
  ~ThreeMfModelReader();
  ThreeMfModelReader(const ThreeMfModelReader&) = delete;
  ThreeMfModelReader& operator=(const ThreeMfModelReader&) = delete;

  // Starts the next model part; root is true for 3D/3dmodel.model, whose
  // unit is the one `units` gives.
  void BeginPart(bool root);
  // Takes the next piece of the current part; after an error, later pieces
  // are ignored.
  void Feed(std::string_view piece);
  // Writes the measures in millimetres, whatever each part's unit, and
  // `units` (the root part's, else the first part's).
  Status Finish(Fields& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A 3MF package (a zip) in memory: its model parts (3D/3dmodel.model and,
// as the production extension puts them, other 3D/*.model files) through
// ThreeMfModelReader, decompressed in pieces of 64 KiB, at most
// kMax3mfModelBytes in all.
inline constexpr size_t kMax3mfModelBytes = size_t{1} << 30;
Status Read3mf(std::string_view bytes, Fields& out);

// PDF: `pages` from the page tree's /Count and `page_width_mm` and
// `page_height_mm` from the first page's /MediaBox (inherited from its
// parents when it has none); when the tree cannot be followed, the count of
// "/Type /Page" objects. Objects inside compressed object streams are not
// read. Keeps nothing but a bounded walk (kMaxPdfDepth levels).
inline constexpr int kMaxPdfDepth = 32;
Status ReadPdf(std::string_view bytes, Fields& out);

// G-code: the slicer's comments in the first and last kGcodeCommentBytes
// (PrusaSlicer, OrcaSlicer, Bambu Studio, Cura, Simplify3D), temperatures
// from the first M104/M109 and M140/M190 when no comment gives them, and
// `bbox_mm` over the whole toolpath (see gcode.cpp). Constant memory.
inline constexpr size_t kGcodeCommentBytes = size_t{256} << 10;
Status ReadGcode(std::string_view bytes, Fields& out);

// DXF (ASCII): `units` ($INSUNITS), `bbox_mm` ($EXTMIN, $EXTMAX; in the
// drawing's own units as `bbox_drawing_units` when they are no length), `dxf_version`
// ($ACADVER) and the layer table's names as `layers` (at most
// kMaxListItems). A binary DXF gives an error.
Status ReadDxf(std::string_view bytes, Fields& out);

// ffprobe's JSON (-show_format -show_streams) turned into fields:
// `duration_s`, `container`, `bit_rate` (bits per second), `video_codec`,
// `width_px`, `height_px`, `frame_rate` (of the first video stream that is
// no cover picture), `audio_codec`, `sample_rate_hz`, `channels` (of the
// first audio stream), the tags `title`, `artist`, `album`, and `taken_at`
// from the container's creation time.
Status ParseFfprobe(std::string_view json, Fields& out);

// The readers that take a path, for libraries that open files themselves.

// Audio and video: runs ffprobe (kFfprobe) on the file, at most
// kProbeSeconds of wall and CPU time, kProbeMemory of address space and
// kProbeOutput of output, and parses what it writes.
inline constexpr const char* kFfprobe = "/usr/bin/ffprobe";
inline constexpr int kProbeSeconds = 20;
inline constexpr size_t kProbeMemory = size_t{1} << 30;
inline constexpr size_t kProbeOutput = size_t{4} << 20;
Status ReadMedia(const std::string& path, Fields& out);

// Images, raw formats among them (and HEIF, AVIF and CR3, which libexiv2
// reads once asked to), with libexiv2: `taken_at` (see metadata.h; from
// EXIF's DateTimeOriginal with OffsetTimeOriginal, else its DateTime with
// OffsetTime, else XMP's DateTimeOriginal or DateCreated), `camera_make`,
// `camera_model`, `lens` (LensModel, else the maker's notes),
// `focal_length_mm`, `f_number` (FNumber, else ApertureValue), `exposure_s`,
// `iso`, `gps_lat` and `gps_lon` (signed decimal degrees), `orientation`
// (1 to 8) and `width_px`, `height_px`. Files over
// kMaxParsedBytes are not opened; within that, the bounds are libexiv2's
// own (it reads the file in place, mapped). Every exception it throws is
// caught here.
Status ReadImage(const std::string& path, Fields& out);

}  // namespace kivo::metadata
