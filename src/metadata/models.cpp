// STL, OBJ and PLY: meshes whose triangles stream through MeshMeasure.
// These formats carry no unit; their numbers are taken as millimetres.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "metadata/formats.h"
#include "metadata/mesh.h"
#include "metadata/scan.h"

namespace kivo::metadata {

namespace {

// Needs four readable bytes at p, at any alignment: STL records are 50 bytes long, so the second
// one starts at offset 134, which is no multiple of 4. Hence the memcpy.
float LeFloat(const char* p) {
  uint32_t u;
  std::memcpy(&u, p, 4);
  if constexpr (std::endian::native == std::endian::big) u = std::byteswap(u);
  return std::bit_cast<float>(u);
}

uint32_t LeU32(const char* p) {
  uint32_t u;
  std::memcpy(&u, p, 4);
  if constexpr (std::endian::native == std::endian::big) u = std::byteswap(u);
  return u;
}

// The scale of 1.0 takes the file's numbers as millimetres. The unit is written even for a mesh
// without triangles.
void WriteMesh(MeshMeasure& mesh, Fields& out) {
  mesh.Write(out, 1.0);
  out.SetText("units", "millimeter");
}

// Needs at least 84 bytes, the 80-byte header and the count, or the subtraction below would wrap;
// ReadStl checks this. A file of 684 bytes has room for (684 - 84) / 50 = 12 triangles, and a
// partial record at the end is dropped by the division.
Status ReadBinaryStl(std::string_view bytes, Fields& out) {
  // Twelve floats (the normal and three corners) and a 2-byte attribute field.
  constexpr size_t kRecord = 50;
  const uint64_t count = LeU32(bytes.data() + 80);
  const uint64_t present = (bytes.size() - 84) / kRecord;
  // The announced count alone could run past the end of the bytes. Bytes beyond the announced
  // triangles are ignored.
  const uint64_t n = std::min(count, present);
  MeshMeasure mesh;
  const char* p = bytes.data() + 84;
  for (uint64_t i = 0; i < n; ++i, p += kRecord) {
    Vec3 v[3];
    for (int k = 0; k < 3; ++k) {
      // The first 12 bytes are the normal, which is not used; the corners start at 12, 24 and 36.
      const char* q = p + 12 + 12 * k;
      v[k] = {LeFloat(q), LeFloat(q + 4), LeFloat(q + 8)};
    }
    mesh.Add(v[0], v[1], v[2]);
  }
  WriteMesh(mesh, out);
  // The fields are already written, so a file cut short still reports the triangles it has.
  if (count > present) {
    return Fail("binary stl: " + std::to_string(count) + " triangles announced, " +
                std::to_string(present) + " present");
  }
  return {};
}

// Goes word by word and ignores line breaks. Words it does not know, such as "facet" and the
// numbers of a normal, are passed over, and k counts the corners gathered for the current
// triangle.
Status ReadAsciiStl(std::string_view s, Fields& out) {
  MeshMeasure mesh;
  Vec3 v[3];
  int k = 0;
  bool bad = false;
  bool ended = false;
  while (!s.empty()) {
    std::string_view w = scan::Word(s);
    if (w != "vertex") {
      if (w == "endloop") k = 0;  // a loop of other than three vertices adds nothing
      if (w == "endsolid") ended = true;
      continue;
    }
    // The declarators are evaluated left to right, so x, y and z take the numbers in file order.
    auto x = scan::Number(s), y = scan::Number(s), z = scan::Number(s);
    if (!x || !y || !z) {
      bad = true;
      // Corners gathered so far are dropped, so they cannot join with later ones into a triangle
      // the file does not have.
      k = 0;
      continue;
    }
    v[k++] = {*x, *y, *z};
    if (k == 3) {
      mesh.Add(v[0], v[1], v[2]);
      k = 0;
    }
  }
  WriteMesh(mesh, out);
  if (bad) return Fail("ascii stl: a vertex without three numbers");
  if (!ended) return Fail("ascii stl: no endsolid (cut short?)");
  return {};
}

}  // namespace

Status ReadStl(std::string_view bytes, Fields& out) {
  std::string_view start = bytes.substr(0, 512);
  scan::SkipSpace(start);
  const bool solid = start.starts_with("solid");
  if (bytes.size() >= 84) {
    // Held in 64 bits, so 84 + count * 50 cannot wrap even for the largest 32-bit count.
    const uint64_t count = LeU32(bytes.data() + 80);
    // Binary files whose 80-byte header starts with "solid" exist; their
    // size still gives them away.
    if (84 + count * 50 == bytes.size() || !solid) return ReadBinaryStl(bytes, out);
  }
  // Only files under 84 bytes get this far without "solid"; longer ones went to the binary reader.
  if (!solid) return Fail("stl: neither ascii nor binary");
  return ReadAsciiStl(bytes, out);
}

// One pass over the lines: "v" lines append to positions and "f" lines look them up, so a face can
// only use positions given above it. Other lines are ignored. Unreadable lines are counted and
// reading goes on; only a full position list stops it.
Status ReadObj(std::string_view s, Fields& out) {
  MeshMeasure mesh;
  Positions positions;
  size_t bad = 0;
  bool full = false;
  while (!s.empty() && !full) {
    std::string_view line = scan::Line(s);
    std::string_view w = scan::Word(line);
    if (w == "v") {
      auto x = scan::Number(line), y = scan::Number(line), z = scan::Number(line);
      if (!x || !y || !z) ++bad;
      // An unreadable position is kept as not finite: the later indices stay right.
      full = !positions.Push(x && y && z ? Vec3{*x, *y, *z} : Vec3{NAN, NAN, NAN});
    } else if (w == "f") {
      // "f 1 2 3", "f 1/1 2/2 3/3", "f 1//1 ...", "f -3 -2 -1"; a polygon
      // is fanned from its first corner.
      Vec3 first, last;
      size_t corners = 0;
      for (std::string_view ref = scan::Word(line); !ref.empty(); ref = scan::Word(line)) {
        auto index = scan::Integer(ref);
        const int64_t n = static_cast<int64_t>(positions.size());
        // Indices count from 1, and negative ones count back from the newest position: with 10
        // positions, 1 becomes 0 and -1 becomes 9. Integer reads the front of the reference, so in
        // "7/2/5" the vertex index is 7.
        const int64_t i = !index ? -1 : *index > 0 ? *index - 1 : n + *index;
        if (!index || *index == 0 || i < 0 || i >= n) {
          ++bad;
          // The rest of the face is given up, but triangles already added from its earlier corners
          // stay.
          break;
        }
        const Vec3 p = positions[static_cast<size_t>(i)];
        if (corners == 0) {
          first = p;
        } else if (corners >= 2) {
          mesh.Add(first, last, p);
        }
        last = p;
        ++corners;
      }
    }
  }
  WriteMesh(mesh, out);
  if (full) return Fail("obj: more than " + std::to_string(kMaxPositions) + " positions");
  if (bad > 0) return Fail("obj: " + std::to_string(bad) + " unreadable positions or faces");
  return {};
}

// ---- PLY ----

namespace {

enum class PlyType { kNone, kI8, kU8, kI16, kU16, kI32, kU32, kF32, kF64 };

PlyType ParsePlyType(std::string_view t) {
  if (t == "char" || t == "int8") return PlyType::kI8;
  if (t == "uchar" || t == "uint8") return PlyType::kU8;
  if (t == "short" || t == "int16") return PlyType::kI16;
  if (t == "ushort" || t == "uint16") return PlyType::kU16;
  if (t == "int" || t == "int32") return PlyType::kI32;
  if (t == "uint" || t == "uint32") return PlyType::kU32;
  if (t == "float" || t == "float32") return PlyType::kF32;
  if (t == "double" || t == "float64") return PlyType::kF64;
  return PlyType::kNone;
}

// A size of 0 for kNone makes PlyBody::Read fail rather than read nothing and report success.
size_t PlySize(PlyType t) {
  switch (t) {
    case PlyType::kI8:
    case PlyType::kU8: return 1;
    case PlyType::kI16:
    case PlyType::kU16: return 2;
    case PlyType::kI32:
    case PlyType::kU32:
    case PlyType::kF32: return 4;
    case PlyType::kF64: return 8;
    case PlyType::kNone: return 0;
  }
  return 0;
}

struct PlyProperty {
  std::string name;
  PlyType type = PlyType::kNone;   // the scalar's, or the list's items'
  PlyType count = PlyType::kNone;  // the list's count; kNone for a scalar
};

struct PlyElement {
  std::string name;
  uint64_t count = 0;
  std::vector<PlyProperty> properties;
};

enum class PlyFormat { kAscii, kLittle, kBig };

// Reads the scalars of the body one at a time, in the file's format.
class PlyBody {
 public:
  PlyBody(std::string_view body, PlyFormat format) : rest_(body), format_(format) {}

  // False means no value was read. A binary value that does not fit in the remaining bytes
  // consumes nothing. In ascii the declared type is not looked at. A double holds every integer
  // type here exactly.
  bool Read(PlyType type, double& v) {
    if (format_ == PlyFormat::kAscii) {
      auto n = scan::Number(rest_);
      if (!n) return false;
      v = *n;
      return true;
    }
    const size_t size = PlySize(type);
    if (size == 0 || rest_.size() < size) return false;
    unsigned char b[8];
    std::memcpy(b, rest_.data(), size);
    rest_.remove_prefix(size);
    // Bytes are reversed only when the file's order and the machine's differ; for one-byte types
    // this changes nothing.
    const bool swap = (format_ == PlyFormat::kBig) != (std::endian::native == std::endian::big);
    if (swap) std::reverse(b, b + size);
    switch (type) {
      case PlyType::kI8: v = static_cast<int8_t>(b[0]); break;
      case PlyType::kU8: v = b[0]; break;
      case PlyType::kI16: v = Load<int16_t>(b); break;
      case PlyType::kU16: v = Load<uint16_t>(b); break;
      case PlyType::kI32: v = Load<int32_t>(b); break;
      case PlyType::kU32: v = Load<uint32_t>(b); break;
      case PlyType::kF32: v = Load<float>(b); break;
      case PlyType::kF64: v = Load<double>(b); break;
      case PlyType::kNone: return false;
    }
    return true;
  }

  bool ascii() const { return format_ == PlyFormat::kAscii; }
  size_t left() const { return rest_.size(); }

 private:
  template <typename T>
  static T Load(const unsigned char* b) {
    T t;
    std::memcpy(&t, b, sizeof t);
    return t;
  }

  std::string_view rest_;
  PlyFormat format_;
};

}  // namespace

// Reads the header into a list of elements, then walks the body in exactly that order. The body
// has no markers between values, so every property must be read, wanted or not, to stay in step
// with the file.
Status ReadPly(std::string_view s, Fields& out) {
  if (!s.starts_with("ply")) return Fail("ply: no \"ply\" line");
  std::optional<PlyFormat> format;
  std::vector<PlyElement> elements;
  bool ended = false;
  while (!s.empty() && !ended) {
    std::string_view line = scan::Line(s);
    std::string_view w = scan::Word(line);
    if (w == "format") {
      std::string_view f = scan::Word(line);
      if (f == "ascii") format = PlyFormat::kAscii;
      if (f == "binary_little_endian") format = PlyFormat::kLittle;
      if (f == "binary_big_endian") format = PlyFormat::kBig;
    } else if (w == "element") {
      if (elements.size() == 64) return Fail("ply: too many elements");
      PlyElement e;
      e.name = scan::Word(line);
      auto count = scan::Integer(line);
      if (!count || *count < 0) return Fail("ply: an element without a count");
      e.count = static_cast<uint64_t>(*count);
      elements.push_back(std::move(e));
    } else if (w == "property") {
      // empty() must be tested first: back() on an empty vector is undefined.
      if (elements.empty() || elements.back().properties.size() == 64) {
        return Fail("ply: a property outside an element");
      }
      PlyProperty p;
      std::string_view t = scan::Word(line);
      if (t == "list") {
        p.count = ParsePlyType(scan::Word(line));
        p.type = ParsePlyType(scan::Word(line));
        // A list's length must be of an integer type. Clearing p.type sends the other cases to the
        // shared check below.
        if (p.count == PlyType::kNone || p.count == PlyType::kF32 || p.count == PlyType::kF64) {
          p.type = PlyType::kNone;
        }
      } else {
        p.type = ParsePlyType(t);
      }
      if (p.type == PlyType::kNone) return Fail("ply: a property of no known type");
      p.name = scan::Word(line);
      elements.back().properties.push_back(std::move(p));
    } else if (w == "end_header") {
      ended = true;
    }
  }
  if (!ended || !format) return Fail("ply: the header has no end or no format");

  // scan::Line has used up the header, so s now starts at the body.
  PlyBody body(s, *format);
  MeshMeasure mesh;
  Positions positions;
  Status status;
  for (const PlyElement& e : elements) {
    const bool is_vertex = e.name == "vertex";
    const bool is_face = e.name == "face";
    // -1 matches no property. A missing x, y or z therefore leaves that coordinate NaN, and
    // MeshMeasure::Add leaves out the triangles that use it.
    int ix = -1, iy = -1, iz = -1, ilist = -1;
    for (size_t i = 0; i < e.properties.size(); ++i) {
      const PlyProperty& p = e.properties[i];
      const int k = static_cast<int>(i);
      if (p.count == PlyType::kNone) {
        if (p.name == "x") ix = k;
        if (p.name == "y") iy = k;
        if (p.name == "z") iz = k;
      } else if (p.name == "vertex_indices" || p.name == "vertex_index") {
        ilist = k;
      }
    }
    // An element of no properties takes no bytes: its count is no reason
    // to loop.
    if (e.properties.empty()) continue;
    for (uint64_t n = 0; n < e.count && status; ++n) {
      // In a binary body each property takes at least one byte, so a huge announced count ends
      // here once the bytes run out.
      if (body.left() == 0) {
        status = Fail("ply: the body ends inside element \"" + e.name + "\"");
        break;
      }
      Vec3 pos{NAN, NAN, NAN};
      for (size_t i = 0; i < e.properties.size() && status; ++i) {
        const PlyProperty& p = e.properties[i];
        double v = 0;
        if (p.count == PlyType::kNone) {
          if (!body.Read(p.type, v)) {
            status = Fail("ply: the body ends inside element \"" + e.name + "\"");
            break;
          }
          const int k = static_cast<int>(i);
          if (k == ix) pos.x = v;
          if (k == iy) pos.y = v;
          if (k == iz) pos.z = v;
          continue;
        }
        double count = 0;
        // Ascii can give any number here. Written this way round, the test rejects NaN too, and
        // the cast to uint64_t below stays in range.
        if (!body.Read(p.count, count) || !(count >= 0 && count <= 4294967295.0)) {
          status = Fail("ply: the body ends inside element \"" + e.name + "\"");
          break;
        }
        // The list is read item by item, so its announced length costs
        // only the bytes that are there.
        const bool corners = is_face && static_cast<int>(i) == ilist;
        std::optional<Vec3> first, last;
        for (uint64_t j = 0; j < static_cast<uint64_t>(count); ++j) {
          if (!body.Read(p.type, v)) {
            status = Fail("ply: the body ends inside element \"" + e.name + "\"");
            break;
          }
          if (!corners) continue;
          // An index out of range, or NaN, ends the polygon's triangles: first is set only at j ==
          // 0, so it stays empty. The remaining items are still read, as the next property follows
          // them.
          if (!(v >= 0 && v < static_cast<double>(positions.size()))) {
            last = first = std::nullopt;
            continue;
          }
          const Vec3 q = positions[static_cast<size_t>(v)];
          // Fans the polygon from its first corner: corners 0 to 4 give the triangles 0-1-2, 0-2-3
          // and 0-3-4.
          if (j == 0) {
            first = q;
          } else if (j >= 2 && first && last) {
            mesh.Add(*first, *last, q);
          }
          last = q;
        }
      }
      // Every complete vertex is kept, even with NaN coordinates, so that face indices match the
      // file's order. One cut short is not kept.
      if (is_vertex && status && !positions.Push(pos)) {
        status = Fail("ply: more than " + std::to_string(kMaxPositions) + " vertices");
      }
    }
    if (!status) break;
  }
  // Runs after a failure too, so the triangles read up to then are still reported.
  WriteMesh(mesh, out);
  return status;
}

}  // namespace kivo::metadata
