// Meshes of known measures, and writers of them in each model format, for
// the metadata readers' tests.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "metadata/fields.h"

namespace kivo::metadata::testing {

// Builds closed and open triangle meshes whose volume and area can be worked out by hand, and
// turns them into the bytes of STL, OBJ, PLY, 3MF and glTF files. The shapes share one indexed
// form, so a single mesh can go through each writer and the readers' results can be compared. The
// binary writers append through the small Put helpers, which fix the byte order whatever the
// machine. 3MF is XML packed by Zip, and both glTF forms wrap the same buffer and JSON.
struct Mesh {
  std::vector<Vec3> vertices;
  std::vector<std::array<uint32_t, 3>> triangles;  // counter-clockwise seen from outside
};

// A cube of the given side from the origin: volume side³, area 6 side².
inline Mesh Cube(double side) {
  Mesh m;
  // The bits of the index are the coordinates: bit 0 is x, bit 1 is y and bit 2 is z. Vertex 5,
  // binary 101, is (side, 0, side).
  for (int i = 0; i < 8; ++i)
    m.vertices.push_back({(i & 1) * side, (i >> 1 & 1) * side, (i >> 2 & 1) * side});
  // Two triangles a face, in the order z = 0, z = side, y = 0, y = side, x = 0, x = side. The
  // corner order matters: {0, 2, 1} has its normal along -z, out of the cube, and a flipped
  // triangle would count against the volume.
  m.triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                 {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  return m;
}

// The cube with one triangle left out: a hole.
inline Mesh OpenCube(double side) {
  Mesh m = Cube(side);
  // Drops {3, 7, 5}, half of the face at x = side. All eight vertices stay in use, so the bounding
  // box doesn't change.
  m.triangles.pop_back();
  return m;
}

// A sphere of radius r as rings of latitude around two poles.
inline Mesh Sphere(double r, int rings, int segments) {
  // Needs at least 2 rings and 3 segments. There are (rings - 1) * segments + 2 vertices and 2 *
  // segments * (rings - 1) triangles: 4 rings and 3 segments give 11 and 18. The corners lie on
  // the sphere, so volume and area come out a little below the true ones.
  Mesh m;
  m.vertices.push_back({0, 0, r});
  // Starts at 1 and stops before rings, because each pole is a single vertex and not a ring of
  // equal points.
  for (int i = 1; i < rings; ++i) {
    const double theta = std::numbers::pi * i / rings;
    for (int j = 0; j < segments; ++j) {
      const double phi = 2 * std::numbers::pi * j / segments;
      m.vertices.push_back({r * std::sin(theta) * std::cos(phi),
                            r * std::sin(theta) * std::sin(phi), r * std::cos(theta)});
    }
  }
  m.vertices.push_back({0, 0, -r});
  const uint32_t south = static_cast<uint32_t>(m.vertices.size() - 1);
  auto at = [&](int ring, int seg) {
    // The modulo closes each ring on its first vertex: with 3 segments, at(2, 3) is at(2, 0),
    // vertex 4. A second vertex at the seam would leave the mesh open by index.
    return static_cast<uint32_t>(1 + (ring - 1) * segments + (seg % segments));
  };
  for (int j = 0; j < segments; ++j) m.triangles.push_back({0, at(1, j), at(1, j + 1)});
  // Each four-sided patch between two neighbouring rings is split into two triangles.
  for (int i = 1; i + 1 < rings; ++i) {
    for (int j = 0; j < segments; ++j) {
      m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  // The two ring corners are swapped compared with the north cap, so that these triangles face
  // outwards too.
  for (int j = 0; j < segments; ++j)
    m.triangles.push_back({south, at(rings - 1, j + 1), at(rings - 1, j)});
  return m;
}

// Lowest byte first: 0x01020304 is written as 04 03 02 01.
inline void PutLe32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i) & 0xff));
}
inline void PutBe32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i) & 0xff));
}
inline void PutFloat(std::string& s, double v, bool big = false) {
  // Narrowed to float before the bits are taken, so binary files hold about seven digits and their
  // measures need a wider tolerance than the text formats.
  const uint32_t u = std::bit_cast<uint32_t>(static_cast<float>(v));
  big ? PutBe32(s, u) : PutLe32(s, u);
}

inline std::string BinaryStl(const Mesh& m, std::string header = "binary") {
  std::string s = header;
  // The header is exactly 80 bytes, padded or cut. With the count and 50 bytes a triangle, the
  // cube's file has 84 + 12 * 50 = 684 bytes.
  s.resize(80, ' ');
  PutLe32(s, static_cast<uint32_t>(m.triangles.size()));
  for (const auto& t : m.triangles) {
    // The normal is left at zero, so which side is outside shows only in the order of the corners.
    for (int k = 0; k < 3; ++k) PutFloat(s, 0);
    for (uint32_t i : t) {
      PutFloat(s, m.vertices[i].x);
      PutFloat(s, m.vertices[i].y);
      PutFloat(s, m.vertices[i].z);
    }
    s.append(2, '\0');
  }
  return s;
}

inline std::string AsciiStl(const Mesh& m) {
  std::ostringstream o;
  // 17 digits bring a double back unchanged when it is read.
  o.precision(17);
  o << "solid test\n";
  for (const auto& t : m.triangles) {
    o << "  facet normal 0 0 0\n    outer loop\n";
    for (uint32_t i : t)
      o << "      vertex " << m.vertices[i].x << ' ' << m.vertices[i].y << ' ' << m.vertices[i].z
        << "\n";
    o << "    endloop\n  endfacet\n";
  }
  o << "endsolid test\n";
  return o.str();
}

inline std::string Obj(const Mesh& m) {
  std::ostringstream o;
  o.precision(17);
  o << "# test\no thing\n";
  for (const auto& v : m.vertices) o << "v " << v.x << ' ' << v.y << ' ' << v.z << "\n";
  o << "vn 0 0 1\n";
  // OBJ counts from 1, so {0, 2, 1} becomes 1, 3, 2. The part after the double slash is the index
  // of the one normal written above.
  for (const auto& t : m.triangles)
    o << "f " << t[0] + 1 << "//1 " << t[1] + 1 << "//1 " << t[2] + 1 << "//1\n";
  return o.str();
}

inline std::string Ply(const Mesh& m, std::string_view format) {
  std::ostringstream o;
  o.precision(17);
  o << "ply\nformat " << format << " 1.0\ncomment test\nelement vertex " << m.vertices.size()
    << "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\n"
    << "element face " << m.triangles.size()
    << "\nproperty list uchar int vertex_indices\nend_header\n";
  std::string s = o.str();
  // Any format other than "ascii" and "binary_big_endian" is written in little-endian order under
  // the name given.
  const bool big = format == "binary_big_endian";
  if (format == "ascii") {
    std::ostringstream b;
    b.precision(17);
    for (const auto& v : m.vertices) b << v.x << ' ' << v.y << ' ' << v.z << " 255\n";
    for (const auto& t : m.triangles) b << "3 " << t[0] << ' ' << t[1] << ' ' << t[2] << "\n";
    return s + b.str();
  }
  for (const auto& v : m.vertices) {
    PutFloat(s, v.x, big);
    PutFloat(s, v.y, big);
    PutFloat(s, v.z, big);
    // The red byte makes a vertex 13 bytes long instead of 12, so a reader has to step by the
    // declared properties.
    s.push_back('\xff');
  }
  for (const auto& t : m.triangles) {
    s.push_back(3);
    for (uint32_t i : t) big ? PutBe32(s, i) : PutLe32(s, i);
  }
  return s;
}

inline std::string ThreeMfXml(const Mesh& m, std::string_view unit, double scale = 1) {
  std::ostringstream o;
  o.precision(17);
  o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"" << unit
    << "\" xml:lang=\"en-US\" "
       "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
    << " <!-- a <comment> -->\n <resources>\n  <object id=\"1\" type=\"model\">\n   <mesh>\n    "
       "<vertices>\n";
  // scale is the number of millimetres in one unit: 25.4 written as "inch" with scale 25.4 comes
  // out as 1. The attributes mix both kinds of quote, which XML allows.
  for (const auto& v : m.vertices) {
    o << "     <vertex x=\"" << v.x / scale << "\" y='" << v.y / scale << "' z=\"" << v.z / scale
      << "\" />\n";
  }
  o << "    </vertices>\n    <triangles>\n";
  for (const auto& t : m.triangles)
    o << "     <triangle v1=\"" << t[0] << "\" v2=\"" << t[1] << "\" v3=\"" << t[2] << "\"/>\n";
  o << "    </triangles>\n   </mesh>\n  </object>\n </resources>\n <build><item "
       "objectid=\"1\"/></build>\n</model>\n";
  return o.str();
}

// A zip holding the given parts, made with libarchive.
inline std::string Zip(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // The callback appends each block to out through the data pointer, so out must stay in place
  // until the archive is closed. Returning n reports the whole block as written.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& [name, data] : parts) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    // The size must be known before the header is written, as libarchive takes no more data for
    // the entry than it states.
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  // Closing writes the zip's directory at the end; without it, out would not be a complete
  // archive.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

inline std::string ThreeMf(const Mesh& m, std::string_view unit, double scale = 1) {
  return Zip({{"[Content_Types].xml", "<Types/>"},
              {"_rels/.rels", "<Relationships/>"},
              {"3D/3dmodel.model", ThreeMfXml(m, unit, scale)}});
}

// glTF: positions and unsigned int indices in one buffer. The mesh is
// written in metres (scale: millimetres per unit).
inline std::string GltfBuffer(const Mesh& m) {
  std::string b;
  for (const auto& v : m.vertices) {
    PutFloat(b, v.x / 1000);
    PutFloat(b, v.y / 1000);
    PutFloat(b, v.z / 1000);
  }
  for (const auto& t : m.triangles) {
    for (uint32_t i : t) PutLe32(b, i);
  }
  return b;
}

// extra: more members of the top object, each followed by a comma.
inline std::string GltfJson(const Mesh& m, const std::string& uri, size_t length,
                            const std::string& extra = "") {
  // Three 4-byte floats a vertex. This is also where the indices start, so length must be that of
  // GltfBuffer's result without padding: for the cube 96 + 144 = 240. uri is either empty or a
  // whole member with its comma.
  const size_t positions = m.vertices.size() * 12;
  std::ostringstream o;
  o << R"({"asset":{"version":"2.0"},)" << extra
    << R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
    << R"("accessors":[{"bufferView":0,"componentType":5126,"count":)" << m.vertices.size()
    << R"(,"type":"VEC3"},{"bufferView":1,"componentType":5125,"count":)" << m.triangles.size() * 3
    << R"(,"type":"SCALAR"}],"bufferViews":[{"buffer":0,"byteLength":)" << positions
    << R"(},{"buffer":0,"byteOffset":)" << positions << R"(,"byteLength":)" << length - positions
    << R"(}],"buffers":[{)" << uri << R"("byteLength":)" << length << "}]}";
  return o.str();
}

inline std::string Base64(std::string_view in) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The casts stop bytes from 0x80 up from being sign-extended over their neighbours.
    const uint32_t v = static_cast<uint8_t>(in[i]) << 16 | static_cast<uint8_t>(in[i + 1]) << 8 |
                       static_cast<uint8_t>(in[i + 2]);
    for (int k = 3; k >= 0; --k) out.push_back(kAlphabet[v >> (6 * k) & 63]);
  }
  // One or two bytes are left over, and the output is filled to four characters: "M" gives "TQ=="
  // and "Ma" gives "TWE=".
  if (i < in.size()) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out += i + 1 < in.size() ? std::string(1, kAlphabet[v >> 6 & 63]) : "=";
    out += "=";
  }
  return out;
}

inline std::string Gltf(const Mesh& m) {
  const std::string b = GltfBuffer(m);
  return GltfJson(m, "\"uri\":\"data:application/octet-stream;base64," + Base64(b) + "\",",
                  b.size());
}

inline std::string Glb(const Mesh& m, const std::string& extra = "") {
  std::string b = GltfBuffer(m);
  // Takes the buffer's size before any padding, so byteLength states the real data. Both chunks
  // are then filled to a multiple of four, the JSON with spaces so that it still parses.
  std::string json = GltfJson(m, "", b.size(), extra);
  while (json.size() % 4) json.push_back(' ');
  while (b.size() % 4) b.push_back('\0');
  std::string s = "glTF";
  PutLe32(s, 2);
  // The total counts the 12-byte file header and an 8-byte header for each of the two chunks.
  PutLe32(s, static_cast<uint32_t>(12 + 8 + json.size() + 8 + b.size()));
  PutLe32(s, static_cast<uint32_t>(json.size()));
  s += "JSON";
  s += json;
  PutLe32(s, static_cast<uint32_t>(b.size()));
  // The length is given because the chunk name ends in a zero byte, which a plain literal would
  // lose.
  s += std::string("BIN\0", 4);
  s += b;
  return s;
}

}  // namespace kivo::metadata::testing
