#include "metadata/mesh.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

namespace kivo::metadata {

namespace {

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
bool Finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

uint32_t Bits(float f) {
  if (f == 0) f = 0;  // -0 and +0 are one position
  return std::bit_cast<uint32_t>(f);
}

uint64_t Hash(const float p[3]) {
  uint64_t h = 0x9e3779b97f4a7c15ULL;
  for (int i = 0; i < 3; ++i) {
    h ^= Bits(p[i]);
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 29;
  }
  return h;
}

}  // namespace

void MeshMeasure::Grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{{0, 0, 0}, 0});
  const size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.id == 0) continue;
    size_t i = Hash(s.p) & mask;
    while (slots_[i].id != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

uint32_t MeshMeasure::VertexId(const Vec3& v) {
  if ((vertices_ + 1) * 2 > slots_.size()) Grow();
  const float p[3] = {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
  const size_t mask = slots_.size() - 1;
  size_t i = Hash(p) & mask;
  while (slots_[i].id != 0) {
    const Slot& s = slots_[i];
    if (Bits(s.p[0]) == Bits(p[0]) && Bits(s.p[1]) == Bits(p[1]) && Bits(s.p[2]) == Bits(p[2])) {
      return s.id - 1;
    }
    i = (i + 1) & mask;
  }
  slots_[i] = Slot{{p[0], p[1], p[2]}, ++vertices_};
  return vertices_ - 1;
}

void MeshMeasure::Add(const Vec3& a, const Vec3& b, const Vec3& c) {
  if (!Finite(a) || !Finite(b) || !Finite(c)) return;
  if (!have_origin_) {
    have_origin_ = true;
    origin_ = a;
    min_ = max_ = a;
  }
  ++triangles_;
  for (const Vec3* p : {&a, &b, &c}) {
    min_ = {std::min(min_.x, p->x), std::min(min_.y, p->y), std::min(min_.z, p->z)};
    max_ = {std::max(max_.x, p->x), std::max(max_.y, p->y), std::max(max_.z, p->z)};
  }
  const Vec3 ra = Sub(a, origin_), rb = Sub(b, origin_), rc = Sub(c, origin_);
  const Vec3 n = Cross(Sub(rb, ra), Sub(rc, ra));
  area2_ += std::sqrt(Dot(n, n));
  volume6_ += Dot(ra, Cross(rb, rc));

  if (!check_closed_) return;
  if (triangles_ > kMaxClosedTriangles) {
    check_closed_ = false;
    std::vector<Slot>().swap(slots_);
    std::vector<uint64_t>().swap(edges_);
    return;
  }
  const uint32_t ia = VertexId(a), ib = VertexId(b), ic = VertexId(c);
  // A triangle with two corners at one position has no area and bounds no
  // surface: it takes no part in the edge count.
  if (ia == ib || ib == ic || ia == ic) return;
  for (auto [u, v] : {std::pair{ia, ib}, std::pair{ib, ic}, std::pair{ic, ia}}) {
    const uint64_t lo = std::min(u, v), hi = std::max(u, v);
    edges_.push_back(lo << 32 | hi);
  }
}

void MeshMeasure::Write(Fields& out, double mm_per_unit) {
  out.SetInt("triangles", static_cast<int64_t>(triangles_));
  if (triangles_ == 0) return;
  const double s = mm_per_unit;
  out.SetVec3("bbox_mm", {(max_.x - min_.x) * s, (max_.y - min_.y) * s, (max_.z - min_.z) * s});
  out.SetReal("area_mm2", area2_ / 2 * s * s);
  std::optional<bool> closed;
  if (check_closed_) {
    std::vector<uint64_t>& edges = edges_;
    std::sort(edges.begin(), edges.end());
    closed = !edges.empty();
    for (size_t i = 0; i < edges.size() && *closed;) {
      size_t j = i;
      while (j < edges.size() && edges[j] == edges[i]) ++j;
      if (j - i != 2) closed = false;
      i = j;
    }
    out.SetBool("closed", *closed);
  }
  if (!closed.has_value() || *closed) out.SetReal("volume_mm3", std::abs(volume6_) / 6 * s * s * s);
}

}  // namespace kivo::metadata
