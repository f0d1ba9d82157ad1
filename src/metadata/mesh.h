// Measures a triangle mesh as its triangles stream past, without keeping
// them: count, extent, surface area, enclosed volume and whether it is
// closed.
//
// Bounds: the measures take constant memory. The closedness check keeps one
// 8-byte key per triangle edge, and about twice as much again while it
// counts them, for at most kMaxClosedTriangles triangles (about 150 MiB);
// past that, closedness is unknown and no `closed` field is given. Time is
// linear in the triangles.
//
// Closedness: every edge must be shared by exactly two triangles, once
// vertices at the same position (as 32-bit floats, -0 as +0) are one. An
// edge is keyed by a 64-bit hash of its two positions, in either order, so
// no table of vertices is needed; two different edges sharing a key (odds
// near 1e-7 for a million triangles) could only flip the answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "metadata/fields.h"

namespace kivo::metadata {

inline constexpr size_t kMaxClosedTriangles = 2'000'000;

// The vertex positions of an indexed mesh (OBJ, PLY, 3MF), kept as floats,
// 12 bytes each, at most kMaxPositions of them (384 MiB).
inline constexpr size_t kMaxPositions = size_t{32} << 20;
class Positions {
 public:
  // Keeps p; false, keeping nothing, once kMaxPositions are kept. A
  // coordinate past a float's range is kept as not finite.
  bool Push(const Vec3& p);
  size_t size() const { return p_.size(); }
  Vec3 operator[](size_t i) const { return {p_[i][0], p_[i][1], p_[i][2]}; }
  void clear() { p_.clear(); }

 private:
  std::vector<std::array<float, 3>> p_;
};

class MeshMeasure {
 public:
  // Adds one triangle, in the file's own length unit. A triangle with a
  // coordinate that is not finite, or past 1e15 in size, is left out.
  void Add(const Vec3& a, const Vec3& b, const Vec3& c);
  uint64_t triangles() const { return triangles_; }

  // Writes `triangles`, and when there is at least one triangle `bbox_mm`,
  // `area_mm2`, `closed` (when checked) and `volume_mm3` (the absolute sum
  // of the signed tetrahedra from the first vertex; given only when the
  // mesh is closed or its closedness unknown, since an open mesh encloses
  // nothing). mm_per_unit scales the file's unit to millimetres.
  void Write(Fields& out, double mm_per_unit) const;

 private:
  uint64_t triangles_ = 0;
  bool have_origin_ = false;
  Vec3 origin_;  // the first vertex: sums relative to it stay precise
  Vec3 min_, max_;
  double area2_ = 0;    // twice the area
  double volume6_ = 0;  // six times the signed volume

  // The closedness check: one key per edge (see above).
  bool check_closed_ = true;
  std::vector<uint64_t> edges_;
};

}  // namespace kivo::metadata
