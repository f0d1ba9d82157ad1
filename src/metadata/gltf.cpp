// glTF 2.0 and its binary container GLB: the triangles of every mesh
// primitive, read in place from the buffers (no copy of the geometry).
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "metadata/formats.h"
#include "metadata/mesh.h"

namespace kivo::metadata {

namespace {

using Json = nlohmann::json;

// Every primitive's corners together, so that many nodes or primitives
// sharing one large accessor cannot multiply the work (formats.h).
constexpr uint64_t kMaxCorners = 3 * kMaxGltfTriangles;
// Node instances visited in the scene.
constexpr uint64_t kMaxNodes = 100'000;

constexpr uint32_t kGlbMagic = 0x46546c67;  // "glTF"
// Compared with words read by LeU32, so the lowest byte of each constant is the first byte of the
// chunk type in the file.
constexpr uint32_t kChunkJson = 0x4e4f534a;
constexpr uint32_t kChunkBin = 0x004e4942;

// Copies through memcpy because p may sit at any offset in the file, where a direct 32-bit load
// could be misaligned. It does no bounds check: the caller must know that four bytes are there.
uint32_t LeU32(const char* p) {
  uint32_t u;
  std::memcpy(&u, p, 4);
  if constexpr (std::endian::native == std::endian::big) u = std::byteswap(u);
  return u;
}

// A non-negative integer member, or nullopt (absent, or of another type).
std::optional<uint64_t> Index(const Json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  // The parser stores integers without a sign as unsigned, so this is the usual case and the
  // signed branch only matters for values built otherwise. A count written as 3.0 is a float and
  // gives nullopt, as if absent.
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return it->get<int64_t>();
  return std::nullopt;
}

// Turns an optional index into an element of a top-level array. No index, no such array, an index
// past its end and an element that is no object all give nullptr, so callers need one test. The
// pointer leads into doc and lives no longer than it.
const Json* Item(const Json& doc, const char* list, std::optional<uint64_t> i) {
  if (!i) return nullptr;
  auto it = doc.find(list);
  if (it == doc.end() || !it->is_array() || *i >= it->size()) return nullptr;
  const Json& item = (*it)[static_cast<size_t>(*i)];
  return item.is_object() ? &item : nullptr;
}

// Appends the decoded bytes to out, taking the standard and the URL alphabet alike. Any other
// character, a space or line break included, gives false with the bytes decoded so far still in
// out; Buffer clears them.
bool Base64(std::string_view in, std::string& out) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    const int v = value(c);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // bits counts the low bits of acc not yet written. For "TW", 19 and 22 make 19 * 64 + 22 =
    // 1238 in 12 bits; shifted right by 4 that is 77, 'M', and 4 bits wait for the next character.
    // Older bits fall off the top of acc unused, and a rest of under 8 bits at the end is dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return true;
}

// A view of an accessor's elements: element i starts at data + i * stride.
struct View {
  const char* data = nullptr;
  size_t stride = 0;
  uint64_t count = 0;
  int component = 0;  // glTF's componentType
};

// Walks scene, nodes, meshes and primitives, handing each placed triangle to a MeshMeasure. It
// keeps a reference to the document and a view of the binary chunk, so both must outlive it. The
// counters run over the whole walk, which makes an object good for one Read.
class Gltf {
 public:
  Gltf(const Json& doc, std::string_view bin) : doc_(doc), bin_(bin) {}

  // Measures the default scene (or the first), each mesh as placed by its
  // nodes' transforms; a file without scenes has its meshes measured once
  // each, where they stand.
  Status Read(MeshMeasure& mesh) {
    auto meshes = doc_.find("meshes");
    if (meshes == doc_.end() || !meshes->is_array()) return Fail("gltf: no meshes");
    // A missing "scene" means scene 0. An index that names no scene gives nullptr and leads to the
    // branch that measures each mesh once, as does a scene without a "nodes" array.
    const Json* scene = Item(doc_, "scenes", Index(doc_, "scene").value_or(0));
    auto roots = scene != nullptr ? scene->find("nodes") : doc_.end();
    Status status;
    if (scene != nullptr && roots != scene->end() && roots->is_array()) {
      for (const Json& n : *roots) {
        if (!n.is_number_unsigned()) continue;
        status = Node(n.get<uint64_t>(), Matrix::Identity(), 0, mesh);
        if (!status) return status;
      }
    } else {
      for (size_t m = 0; m < meshes->size() && status; ++m) {
        status = Mesh((*meshes)[m], Matrix::Identity(), mesh);
      }
    }
    if (!status) return status;
    // Reported only after the walk, so one unreadable primitive does not keep the others from
    // being measured.
    if (skipped_ > 0) return Fail("gltf: " + std::to_string(skipped_) + " primitives not read");
    return {};
  }

 private:
  // A column-major 4x4 affine transform, as glTF writes "matrix".
  struct Matrix {
    std::array<double, 16> m{};
    static Matrix Identity() {
      Matrix r;
      r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1;
      return r;
    }
    // In a * b, b acts on the point first, so Node multiplies parent * local to carry a point from
    // the node's own space outwards.
    Matrix operator*(const Matrix& b) const {
      Matrix r;
      for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 4; ++row) {
          double v = 0;
          for (int k = 0; k < 4; ++k) v += m[k * 4 + row] * b.m[col * 4 + k];
          r.m[col * 4 + row] = v;
        }
      }
      return r;
    }
    // Takes p as a point with fourth coordinate 1, so the translation in m[12] to m[14] applies;
    // the bottom row is not used.
    Vec3 Apply(const Vec3& p) const {
      return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
              m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
              m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
    }
    // Below zero when the transform mirrors, which turns triangles inside out.
    double Determinant() const {
      return m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) +
             m[8] * (m[1] * m[6] - m[5] * m[2]);
    }
  };

  // All or nothing: a wrong length or a single element that is no number gives nullopt, and Local
  // then uses its default instead of a half-read transform.
  static std::optional<std::vector<double>> Numbers(const Json& node, const char* key, size_t n) {
    auto it = node.find(key);
    if (it == node.end() || !it->is_array() || it->size() != n) return std::nullopt;
    std::vector<double> v;
    for (const Json& x : *it) {
      if (!x.is_number()) return std::nullopt;
      v.push_back(x.get<double>());
    }
    return v;
  }

  // A node's own transform: "matrix", or translation * rotation * scale.
  static Matrix Local(const Json& node) {
    Matrix r = Matrix::Identity();
    if (auto m = Numbers(node, "matrix", 16)) {
      std::copy(m->begin(), m->end(), r.m.begin());
      return r;
    }
    const auto t = Numbers(node, "translation", 3).value_or(std::vector<double>{0, 0, 0});
    const auto q = Numbers(node, "rotation", 4).value_or(std::vector<double>{0, 0, 0, 1});
    const auto s = Numbers(node, "scale", 3).value_or(std::vector<double>{1, 1, 1});
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    // Stored column by column, and right only for a quaternion of length 1, as it is not
    // normalised here. With z = w = 0.7071 and x = y = 0 the first column is (0, 1, 0): the x axis
    // turns onto y, a quarter turn about z.
    const double rot[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),
                           2 * (x * z - y * w),     2 * (x * y - z * w),
                           1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                           2 * (x * z + y * w),     2 * (y * z - x * w),
                           1 - 2 * (x * x + y * y)};
    for (int col = 0; col < 3; ++col) {
      // Scaling a whole column by its own factor is the same as scaling first and rotating
      // afterwards, the order glTF asks for.
      for (int row = 0; row < 3; ++row) r.m[col * 4 + row] = rot[col * 3 + row] * s[col];
    }
    r.m[12] = t[0];
    r.m[13] = t[1];
    r.m[14] = t[2];
    return r;
  }

  Status Node(uint64_t index, const Matrix& parent, int depth, MeshMeasure& mesh) {
    // The node tree is a tree by the format's rules; a file that loops is
    // cut off by depth, and the instances by count.
    if (depth > 32 || ++nodes_ > kMaxNodes) return Fail("gltf: a node tree too deep or too large");
    const Json* node = Item(doc_, "nodes", index);
    if (node == nullptr) return {};
    const Matrix world = parent * Local(*node);
    if (const Json* m = Item(doc_, "meshes", Index(*node, "mesh"))) {
      if (auto s = Mesh(*m, world, mesh); !s) return s;
    }
    auto children = node->find("children");
    if (children != node->end() && children->is_array()) {
      for (const Json& c : *children) {
        if (!c.is_number_unsigned()) continue;
        if (auto s = Node(c.get<uint64_t>(), world, depth + 1, mesh); !s) return s;
      }
    }
    return {};
  }

  // Can run several times for one mesh, once per node that places it. A mesh without a primitives
  // array is passed over without an error.
  Status Mesh(const Json& m, const Matrix& world, MeshMeasure& mesh) {
    auto prims = m.is_object() ? m.find("primitives") : m.end();
    if (!m.is_object() || prims == m.end() || !prims->is_array()) return {};
    const bool mirrored = world.Determinant() < 0;
    for (const Json& p : *prims) {
      if (!p.is_object()) continue;
      if (Index(p, "mode").value_or(4) != 4) continue;  // points, lines, strips: no faces counted
      auto attrs = p.find("attributes");
      if (attrs == p.end()) continue;
      auto pos = Accessor(Index(*attrs, "POSITION"), 3);
      // Only float positions are read, since PositionAt takes 12 bytes as three floats. Anything
      // else, a buffer that cannot be reached included, goes into skipped_.
      if (!pos || pos->component != 5126) {
        ++skipped_;
        continue;
      }
      std::optional<View> idx;
      // When the key is there but its accessor cannot be used, the primitive is skipped. Reading
      // it as unindexed would join vertices that form no triangle.
      if (p.contains("indices")) {
        idx = Accessor(Index(p, "indices"), 1);
        if (!idx || (idx->component != 5121 && idx->component != 5123 && idx->component != 5125)) {
          ++skipped_;
          continue;
        }
      }
      const uint64_t corners = idx ? idx->count : pos->count;
      // Compared by subtraction so that a huge count cannot wrap the sum. corners_ never exceeds
      // kMaxCorners, so the right side cannot go below zero.
      if (corners > kMaxCorners - corners_) return Fail("gltf: too many triangles");
      corners_ += corners;
      // One or two corners left over are ignored: 7 corners give the triangles starting at 0 and
      // 3.
      for (uint64_t t = 0; t + 2 < corners; t += 3) {
        Vec3 v[3];
        bool ok = true;
        for (int k = 0; k < 3 && ok; ++k) {
          uint64_t i = t + static_cast<uint64_t>(k);
          if (idx) i = IndexAt(*idx, i);
          // Indices come from the file, so each is held against the vertex count before PositionAt
          // reads; one bad index drops its triangle.
          ok = i < pos->count;
          if (ok) v[k] = world.Apply(PositionAt(*pos, i));
        }
        if (!ok) continue;
        if (mirrored) std::swap(v[1], v[2]);
        mesh.Add(v[0], v[1], v[2]);
      }
    }
    return {};
  }

  // The component must be one of the three index types Mesh lets through, because the last return
  // takes the rest to be four bytes wide.
  static uint64_t IndexAt(const View& v, uint64_t i) {
    const char* p = v.data + i * v.stride;
    if (v.component == 5121) return static_cast<unsigned char>(*p);
    if (v.component == 5123) {
      uint16_t u;
      std::memcpy(&u, p, 2);
      if constexpr (std::endian::native == std::endian::big) u = std::byteswap(u);
      return u;
    }
    return LeU32(p);
  }

  static Vec3 PositionAt(const View& v, uint64_t i) {
    const char* p = v.data + i * v.stride;
    auto f = [&](int k) { return static_cast<double>(std::bit_cast<float>(LeU32(p + 4 * k))); };
    return {f(0), f(1), f(2)};
  }

  // The bytes of buffer i: the GLB chunk, or a data: URI decoded.
  std::optional<std::string_view> Buffer(uint64_t i) {
    const Json* b = Item(doc_, "buffers", i);
    if (b == nullptr) return std::nullopt;
    auto uri = b->find("uri");
    if (uri == b->end()) {
      // Only the first buffer may stand for the GLB chunk. A null data pointer means there was no
      // such chunk, while an empty chunk has a pointer and gives an empty view.
      if (i != 0 || bin_.data() == nullptr) return std::nullopt;
      return bin_;
    }
    if (!uri->is_string()) return std::nullopt;
    const std::string& text = uri->get_ref<const std::string&>();
    const size_t comma = text.find(";base64,");
    if (!text.starts_with("data:") || comma == std::string::npos)
      return std::nullopt;  // another file
    // Each buffer is decoded once, however many accessors use it. A map never moves its entries,
    // so views handed out earlier stay valid when further buffers are added.
    auto [it, fresh] = decoded_.try_emplace(i);
    // The 8 skips ";base64,". A failed decode leaves an empty entry, which stops another attempt
    // and makes the range check in Accessor refuse any element from it.
    if (fresh && !Base64(std::string_view(text).substr(comma + 8), it->second)) it->second.clear();
    return std::string_view(it->second);
  }

  // Resolves accessor, buffer view and buffer into a View whose elements can be read without
  // further checks, given an index below count. nullopt covers everything that is absent, of the
  // wrong shape or out of range.
  std::optional<View> Accessor(std::optional<uint64_t> i, int components) {
    const Json* a = Item(doc_, "accessors", i);
    if (a == nullptr) return std::nullopt;
    const Json* bv = Item(doc_, "bufferViews", Index(*a, "bufferView"));
    auto count = Index(*a, "count");
    auto component = Index(*a, "componentType");
    auto type = a->find("type");
    if (bv == nullptr || !count || !component || type == a->end() || !type->is_string()) {
      return std::nullopt;
    }
    if ((components == 3) != (*type == "VEC3") || (components == 1) != (*type == "SCALAR")) {
      return std::nullopt;
    }
    // A missing buffer index becomes the largest integer, which Item rejects as out of range.
    auto buffer = Buffer(Index(*bv, "buffer").value_or(UINT64_MAX));
    auto view_offset = Index(*bv, "byteOffset").value_or(0);
    auto view_length = Index(*bv, "byteLength");
    auto acc_offset = Index(*a, "byteOffset").value_or(0);
    if (!buffer || !view_length) return std::nullopt;
    // Component types not named here get size 1; both uses in Mesh test the component before they
    // read.
    const uint64_t size = *component == 5126 || *component == 5125 ? 4 : *component == 5123 ? 2 : 1;
    const uint64_t element = size * static_cast<uint64_t>(components);
    const uint64_t stride = Index(*bv, "byteStride").value_or(element);
    // Every element must lie inside the view, and the view inside the
    // buffer: the counts are checked against the bytes before any read.
    if (stride < element || stride > 252 || view_offset > buffer->size() ||
        *view_length > buffer->size() - view_offset || acc_offset > *view_length) {
      return std::nullopt;
    }
    const uint64_t room = *view_length - acc_offset;
    // The last element needs only its own bytes, not a full stride. Three positions of 12 bytes at
    // stride 16 need 44: with room 44, (44 - 12) / 16 = 2 passes, with 43 it is 1 and fails. A
    // count of 0 is let through first, as count - 1 would wrap.
    if (*count > 0 && (room < element || (room - element) / stride < *count - 1))
      return std::nullopt;
    return View{buffer->data() + view_offset + acc_offset, static_cast<size_t>(stride), *count,
                static_cast<int>(*component)};
  }

  const Json& doc_;
  std::string_view bin_;
  std::map<uint64_t, std::string> decoded_;
  uint64_t corners_ = 0;
  uint64_t nodes_ = 0;
  size_t skipped_ = 0;
};

}  // namespace

Status ReadGltf(std::string_view bytes, Fields& out) {
  std::string_view json = bytes;
  std::string_view bin;
  if (bytes.size() >= 12 && LeU32(bytes.data()) == kGlbMagic) {
    // The header's length may be more than the bytes present, so the smaller of the two bounds the
    // chunk walk.
    const uint64_t length = std::min<uint64_t>(LeU32(bytes.data() + 8), bytes.size());
    // Clearing the view makes its data pointer null, which below means "not found yet"; so the
    // first chunk of each type wins.
    json = {};
    for (uint64_t at = 12; at + 8 <= length;) {
      const uint64_t chunk = LeU32(bytes.data() + at);
      const uint32_t type = LeU32(bytes.data() + at + 4);
      // The loop condition keeps length - at - 8 from wrapping, and this test keeps at from
      // passing length.
      if (chunk > length - at - 8) return Fail("glb: a chunk past the end");
      std::string_view data = bytes.substr(at + 8, chunk);
      if (type == kChunkJson && json.data() == nullptr) json = data;
      if (type == kChunkBin && bin.data() == nullptr) bin = data;
      at += 8 + chunk;
    }
    if (json.data() == nullptr) return Fail("glb: no JSON chunk");
  }
  if (json.size() > kMaxGltfJsonBytes) return Fail("gltf: JSON larger than 32 MiB");
  // With exceptions turned off, malformed text gives a discarded value, tested on the next line.
  Json doc = Json::parse(json.begin(), json.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Fail("gltf: no JSON object");
  MeshMeasure mesh;
  Status status;
  try {
    status = Gltf(doc, bin).Read(mesh);
  } catch (const std::exception& e) {
    status = Fail(std::string("gltf: ") + e.what());
  }
  // Runs after a failure as well, so that what was measured before it reaches out. The factor is
  // millimetres per metre.
  mesh.Write(out, 1000.0);
  out.SetText("units", "meter");
  return status;
}

}  // namespace kivo::metadata
