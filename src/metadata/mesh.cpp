#include "metadata/mesh.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace kivo::metadata {

namespace {

Vec3 Sub(const Vec3& a, const Vec3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(const Vec3& a, const Vec3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
// A coordinate past this is no real model's and would overflow the volume's
// products, so its triangle is left out like one that is not finite.
constexpr double kMaxCoordinate = 1e15;
bool Finite(const Vec3& v) {
  return std::abs(v.x) <= kMaxCoordinate && std::abs(v.y) <= kMaxCoordinate &&
         std::abs(v.z) <= kMaxCoordinate;  // false for NaN too
}

uint64_t Mix(uint64_t x) {  // splitmix64's finaliser
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

uint32_t Bits(double v) {
  float f = static_cast<float>(v);
  if (f == 0) f = 0;  // -0 and +0 are one position
  return std::bit_cast<uint32_t>(f);
}

// A 64-bit hash of a position as three floats.
uint64_t PositionKey(const Vec3& v) {
  const uint64_t xy = uint64_t{Bits(v.x)} << 32 | Bits(v.y);
  return Mix(Mix(xy) ^ Bits(v.z));
}

// The same for the edge a-b and b-a.
uint64_t EdgeKey(uint64_t a, uint64_t b) {
  if (a > b) std::swap(a, b);
  return Mix(Mix(a) + b);
}

// Whether every key occurs exactly twice. The keys are hashes, so their
// top bits split them evenly into parts small enough for a table in the
// cache; each part is counted in its own table.
bool AllTwice(const std::vector<uint64_t>& keys) {
  if (keys.empty() || keys.size() % 2 != 0) return false;
  constexpr int kBits = 11;
  constexpr size_t kParts = size_t{1} << kBits;
  std::vector<size_t> start(kParts + 1, 0);
  for (uint64_t k : keys) ++start[(k >> (64 - kBits)) + 1];
  for (size_t i = 1; i <= kParts; ++i) start[i] += start[i - 1];
  std::vector<uint64_t> parted(keys.size());
  {
    std::vector<size_t> at(start.begin(), start.end() - 1);
    for (uint64_t k : keys) parted[at[k >> (64 - kBits)]++] = k;
  }
  std::vector<uint64_t> table;
  std::vector<uint8_t> counts;  // 0: an empty slot
  for (size_t p = 0; p < kParts; ++p) {
    const size_t n = start[p + 1] - start[p];
    if (n % 2 != 0) return false;
    size_t size = 16;
    while (size < 2 * n) size *= 2;
    table.resize(size);
    counts.assign(size, 0);
    const size_t mask = size - 1;
    for (size_t i = start[p]; i < start[p + 1]; ++i) {
      const uint64_t k = parted[i];
      size_t s = k & mask;
      while (counts[s] != 0 && table[s] != k) s = (s + 1) & mask;
      if (counts[s] == 0) {
        table[s] = k;
        counts[s] = 1;
      } else if (++counts[s] > 2) {
        return false;
      }
    }
    for (size_t s = 0; s < size; ++s) {
      if (counts[s] == 1) return false;
    }
  }
  return true;
}

}  // namespace

bool Positions::Push(const Vec3& p) {
  if (p_.size() >= kMaxPositions) return false;
  auto f = [](double v) {
    return std::abs(v) <= 3e38 ? static_cast<float>(v) : std::numeric_limits<float>::quiet_NaN();
  };
  p_.push_back({f(p.x), f(p.y), f(p.z)});
  return true;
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
    std::vector<uint64_t>().swap(edges_);
    return;
  }
  // A triangle with two corners at one position has no area and bounds no
  // surface: it takes no part in the edge count.
  auto same = [](const Vec3& p, const Vec3& q) {
    return Bits(p.x) == Bits(q.x) && Bits(p.y) == Bits(q.y) && Bits(p.z) == Bits(q.z);
  };
  if (same(a, b) || same(b, c) || same(a, c)) return;
  const uint64_t ka = PositionKey(a), kb = PositionKey(b), kc = PositionKey(c);
  edges_.push_back(EdgeKey(ka, kb));
  edges_.push_back(EdgeKey(kb, kc));
  edges_.push_back(EdgeKey(kc, ka));
}

void MeshMeasure::Write(Fields& out, double mm_per_unit) const {
  out.SetInt("triangles", static_cast<int64_t>(triangles_));
  if (triangles_ == 0) return;
  const double s = mm_per_unit;
  out.SetVec3("bbox_mm", {(max_.x - min_.x) * s, (max_.y - min_.y) * s, (max_.z - min_.z) * s});
  out.SetReal("area_mm2", area2_ / 2 * s * s);
  std::optional<bool> closed;
  if (check_closed_) {
    closed = AllTwice(edges_);
    out.SetBool("closed", *closed);
  }
  if (!closed.has_value() || *closed) out.SetReal("volume_mm3", std::abs(volume6_) / 6 * s * s * s);
}

}  // namespace kivo::metadata
