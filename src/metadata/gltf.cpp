// glTF 2.0 and its binary container GLB: the triangles of every mesh
// primitive, read in place from the buffers (no copy of the geometry).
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

// Every primitive's corners together, so that many primitives sharing one
// large accessor cannot multiply the work.
constexpr uint64_t kMaxCorners = 300'000'000;

constexpr uint32_t kGlbMagic = 0x46546c67;  // "glTF"
constexpr uint32_t kChunkJson = 0x4e4f534a;
constexpr uint32_t kChunkBin = 0x004e4942;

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
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return it->get<int64_t>();
  return std::nullopt;
}

const Json* Item(const Json& doc, const char* list, std::optional<uint64_t> i) {
  if (!i) return nullptr;
  auto it = doc.find(list);
  if (it == doc.end() || !it->is_array() || *i >= it->size()) return nullptr;
  const Json& item = (*it)[static_cast<size_t>(*i)];
  return item.is_object() ? &item : nullptr;
}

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

class Gltf {
 public:
  Gltf(const Json& doc, std::string_view bin) : doc_(doc), bin_(bin) {}

  Status Read(MeshMeasure& mesh) {
    size_t skipped = 0;
    auto meshes = doc_.find("meshes");
    if (meshes == doc_.end() || !meshes->is_array()) return Fail("gltf: no meshes");
    for (const Json& m : *meshes) {
      auto prims = m.is_object() ? m.find("primitives") : m.end();
      if (!m.is_object() || prims == m.end() || !prims->is_array()) continue;
      for (const Json& p : *prims) {
        if (!p.is_object()) continue;
        if (Index(p, "mode").value_or(4) != 4) continue;  // points, lines, strips: no faces counted
        auto attrs = p.find("attributes");
        if (attrs == p.end()) continue;
        auto pos = Accessor(Index(*attrs, "POSITION"), 3);
        if (!pos || pos->component != 5126) {
          ++skipped;
          continue;
        }
        std::optional<View> idx;
        if (p.contains("indices")) {
          idx = Accessor(Index(p, "indices"), 1);
          if (!idx || (idx->component != 5121 && idx->component != 5123 && idx->component != 5125)) {
            ++skipped;
            continue;
          }
        }
        const uint64_t corners = idx ? idx->count : pos->count;
        if (corners > kMaxCorners - corners_) return Fail("gltf: too many triangles");
        corners_ += corners;
        for (uint64_t t = 0; t + 2 < corners; t += 3) {
          Vec3 v[3];
          bool ok = true;
          for (int k = 0; k < 3 && ok; ++k) {
            uint64_t i = t + static_cast<uint64_t>(k);
            if (idx) i = IndexAt(*idx, i);
            ok = i < pos->count;
            if (ok) v[k] = PositionAt(*pos, i);
          }
          if (ok) mesh.Add(v[0], v[1], v[2]);
        }
      }
    }
    if (skipped > 0) return Fail("gltf: " + std::to_string(skipped) + " primitives not read");
    return {};
  }

 private:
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
      if (i != 0 || bin_.data() == nullptr) return std::nullopt;
      return bin_;
    }
    if (!uri->is_string()) return std::nullopt;
    const std::string& text = uri->get_ref<const std::string&>();
    const size_t comma = text.find(";base64,");
    if (!text.starts_with("data:") || comma == std::string::npos) return std::nullopt;  // another file
    auto [it, fresh] = decoded_.try_emplace(i);
    if (fresh && !Base64(std::string_view(text).substr(comma + 8), it->second)) it->second.clear();
    return std::string_view(it->second);
  }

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
    auto buffer = Buffer(Index(*bv, "buffer").value_or(UINT64_MAX));
    auto view_offset = Index(*bv, "byteOffset").value_or(0);
    auto view_length = Index(*bv, "byteLength");
    auto acc_offset = Index(*a, "byteOffset").value_or(0);
    if (!buffer || !view_length) return std::nullopt;
    const uint64_t size = *component == 5126 || *component == 5125 ? 4
                          : *component == 5123                     ? 2
                                                                   : 1;
    const uint64_t element = size * static_cast<uint64_t>(components);
    const uint64_t stride = Index(*bv, "byteStride").value_or(element);
    // Every element must lie inside the view, and the view inside the
    // buffer: the counts are checked against the bytes before any read.
    if (stride < element || stride > 252 || view_offset > buffer->size() ||
        *view_length > buffer->size() - view_offset || acc_offset > *view_length) {
      return std::nullopt;
    }
    const uint64_t room = *view_length - acc_offset;
    if (*count > 0 && (room < element || (room - element) / stride < *count - 1)) return std::nullopt;
    return View{buffer->data() + view_offset + acc_offset, static_cast<size_t>(stride), *count,
                static_cast<int>(*component)};
  }

  const Json& doc_;
  std::string_view bin_;
  std::map<uint64_t, std::string> decoded_;
  uint64_t corners_ = 0;
};

}  // namespace

Status ReadGltf(std::string_view bytes, Fields& out) {
  std::string_view json = bytes;
  std::string_view bin;
  if (bytes.size() >= 12 && LeU32(bytes.data()) == kGlbMagic) {
    const uint64_t length = std::min<uint64_t>(LeU32(bytes.data() + 8), bytes.size());
    json = {};
    for (uint64_t at = 12; at + 8 <= length;) {
      const uint64_t chunk = LeU32(bytes.data() + at);
      const uint32_t type = LeU32(bytes.data() + at + 4);
      if (chunk > length - at - 8) return Fail("glb: a chunk past the end");
      std::string_view data = bytes.substr(at + 8, chunk);
      if (type == kChunkJson && json.data() == nullptr) json = data;
      if (type == kChunkBin && bin.data() == nullptr) bin = data;
      at += 8 + chunk;
    }
    if (json.data() == nullptr) return Fail("glb: no JSON chunk");
  }
  if (json.size() > kMaxGltfJsonBytes) return Fail("gltf: JSON larger than 32 MiB");
  Json doc = Json::parse(json.begin(), json.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Fail("gltf: no JSON object");
  MeshMeasure mesh;
  Status status;
  try {
    status = Gltf(doc, bin).Read(mesh);
  } catch (const std::exception& e) {
    status = Fail(std::string("gltf: ") + e.what());
  }
  mesh.Write(out, 1000.0);
  out.SetText("units", "meter");
  return status;
}

}  // namespace kivo::metadata
