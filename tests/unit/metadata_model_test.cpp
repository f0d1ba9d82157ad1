// The model readers against meshes of known measures, in every format, and
// against damaged and hostile files.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "metadata/formats.h"
#include "metadata/metadata.h"
#include "metadata_meshes.h"
#include "temp_dir.h"

namespace kivo::metadata {
namespace {

using testing::Mesh;

// Pairs an extension, without its dot, with a function that turns a mesh into that format's bytes.
struct Format {
  std::string ext;
  std::function<std::string(const Mesh&)> write;
};

// Built on the first call and kept. An extension may stand in several rows, as stl does for two
// binary files and a text one, so a trace such as "cube as stl" does not tell by itself which row
// failed.
const std::vector<Format>& Formats() {
  static const std::vector<Format> formats = {
      {"stl", [](const Mesh& m) { return testing::BinaryStl(m); }},
      // A binary STL whose header starts with "solid" still reads as binary.
      {"stl", [](const Mesh& m) { return testing::BinaryStl(m, "solid but binary"); }},
      {"stl", testing::AsciiStl},
      {"obj", testing::Obj},
      {"ply", [](const Mesh& m) { return testing::Ply(m, "ascii"); }},
      {"ply", [](const Mesh& m) { return testing::Ply(m, "binary_little_endian"); }},
      {"ply", [](const Mesh& m) { return testing::Ply(m, "binary_big_endian"); }},
      {"3mf", [](const Mesh& m) { return testing::ThreeMf(m, "millimeter"); }},
      // The same mesh in centimetres: the numbers are a tenth, the measures the same.
      {"3mf", [](const Mesh& m) { return testing::ThreeMf(m, "centimeter", 10); }},
      {"gltf", testing::Gltf},
      {"glb", [](const Mesh& m) { return testing::Glb(m); }},
  };
  return formats;
}

TEST(MetadataModelTest, MeasuresKnownMeshesInEveryFormat) {
  const double r = 20;
  // These give 2 * 48 * (24 - 1) = 2208 triangles: one per segment in the two rings at the poles,
  // two per segment in the 22 between.
  const int rings = 24, segments = 48;
  // The sphere's polyhedron has a volume and area a little below the
  // sphere's; the tolerances below hold for this resolution.
  struct Case {
    std::string what;
    Mesh mesh;
    int64_t triangles;
    Vec3 box;
    double area;
    std::optional<double> volume;  // nullopt: none given
    bool closed;
    double tolerance;  // relative, for area and volume
  };
  // A cube of edge 10 has 600 mm2 over 12 triangles of 50 each, so leaving one out gives 11 and
  // 550, and the hole leaves no enclosed volume to report. The sphere's targets are about 5026.5
  // mm2 and 33510 mm3, give or take 2%.
  const Case cases[] = {
      {"cube", testing::Cube(10), 12, {10, 10, 10}, 600, 1000, true, 1e-6},
      {"open cube", testing::OpenCube(10), 11, {10, 10, 10}, 550, std::nullopt, false, 1e-6},
      {"sphere",
       testing::Sphere(r, rings, segments),
       2 * segments * (rings - 1),
       {2 * r, 2 * r, 2 * r},
       4 * std::numbers::pi * r * r,
       4.0 / 3 * std::numbers::pi * r * r * r,
       true,
       0.02},
  };
  kivo::testing::TempDir dir;
  for (const auto& c : cases) {
    for (const Format& f : Formats()) {
      SCOPED_TRACE(c.what + " as " + f.ext);
      const std::string path = dir.Write("model." + f.ext, f.write(c.mesh));
      Reading got = ReadMetadata(path, "." + f.ext);
      EXPECT_EQ(got.problem, "");
      const Fields& m = got.fields;
      EXPECT_EQ(m.Int("triangles"), c.triangles);
      auto box = m.Box("bbox_mm");
      ASSERT_TRUE(box.has_value());
      EXPECT_NEAR(box->x, c.box.x, 1e-3 * c.box.x);
      EXPECT_NEAR(box->y, c.box.y, 1e-3 * c.box.y);
      EXPECT_NEAR(box->z, c.box.z, 1e-3 * c.box.z);
      // A missing area becomes -1, far outside the tolerance, so absence fails like a wrong value.
      EXPECT_NEAR(m.Real("area_mm2").value_or(-1), c.area, c.tolerance * c.area);
      if (c.volume) {
        EXPECT_NEAR(m.Real("volume_mm3").value_or(-1), *c.volume, c.tolerance * *c.volume);
      } else {
        EXPECT_FALSE(m.Has("volume_mm3"));
      }
      EXPECT_EQ(m.Bool("closed"), c.closed);
      EXPECT_TRUE(m.Has("units"));
    }
  }
}

TEST(MetadataModelTest, UnitsAreTheFormatsOwn) {
  const Mesh cube = testing::Cube(10);
  struct Case {
    std::string what;
    std::function<Status(Fields&)> read;
    std::string units;
  };
  // The last argument is the millimetres in one unit: a 10 mm edge is written as 1 here and as 10
  // / 25.4, about 0.394, in inches.
  const std::string cm = testing::ThreeMf(cube, "centimeter", 10);
  const std::string inch = testing::ThreeMf(cube, "inch", 25.4);
  const std::string stl = testing::BinaryStl(cube);
  const std::string glb = testing::Glb(cube);
  // The production extension: the root part only points at a part of its
  // own for each object, whose unit is its own.
  std::string root_part = testing::ThreeMfXml(testing::Mesh{}, "centimeter");
  // In microns the 10 mm edge is written as 10000. Scaled by the root's centimetres it would be
  // 100 m long, so the volume below shows the part's own unit at work while the units field names
  // the root's.
  const std::string parted = testing::Zip(
      {{"3D/3dmodel.model", root_part},
       {"3D/Objects/object_1.model", testing::ThreeMfXml(cube, "micron", 0.001)}});
  const Case cases[] = {
      {"3mf in centimetres", [&](Fields& f) { return Read3mf(cm, f); }, "centimeter"},
      {"3mf in inches", [&](Fields& f) { return Read3mf(inch, f); }, "inch"},
      {"stl has none: millimetres", [&](Fields& f) { return ReadStl(stl, f); }, "millimeter"},
      {"gltf is in metres", [&](Fields& f) { return ReadGltf(glb, f); }, "meter"},
      {"3mf in parts: the root's unit", [&](Fields& f) { return Read3mf(parted, f); },
       "centimeter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fields f;
    EXPECT_TRUE(c.read(f).has_value());
    EXPECT_EQ(f.Text("units"), c.units);
    EXPECT_NEAR(f.Real("volume_mm3").value_or(0), 1000, 1e-3);
  }
}

TEST(MetadataModelTest, GltfScenesPlaceTheirMeshes) {
  // One cube of 10 mm, used by two nodes: scaled twice over, and below that
  // moved 0.1 m and mirrored in x (inside out, unless turned back).
  const std::string glb = testing::Glb(
      testing::Cube(10),
      R"("scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0,"scale":[2,2,2],"children":[1]},)"
      R"({"mesh":0,"translation":[0.1,0,0],"scale":[-1,1,1]}],)");
  Fields f;
  ASSERT_TRUE(ReadGltf(glb, f).has_value());
  EXPECT_EQ(f.Int("triangles"), 24);
  auto box = f.Box("bbox_mm");
  ASSERT_TRUE(box.has_value());
  // The parent's scale doubles the child's shift too, to 200 mm. With the first cube spanning 0 to
  // 20 mm, the mirrored one spans 180 to 200, which makes the whole 200 wide.
  EXPECT_NEAR(box->x, 200, 1e-3);
  EXPECT_NEAR(box->y, 20, 1e-3);
  EXPECT_NEAR(box->z, 20, 1e-3);
  EXPECT_EQ(f.Bool("closed"), true);
  // Each placed cube has an edge of 20 mm and holds 8000 mm3. One left inside out would count as
  // -8000 and cancel the other, which the area of 2 * 2400 would not show.
  EXPECT_NEAR(f.Real("volume_mm3").value_or(0), 16000, 1e-2);
  EXPECT_NEAR(f.Real("area_mm2").value_or(0), 4800, 1e-2);
}

TEST(MetadataModelTest, DamagedFilesGivePartialFieldsAndAProblem) {
  const Mesh cube = testing::Cube(10);
  std::string huge_stl = testing::BinaryStl(cube);
  // The count follows the 80-byte header in four bytes. The 12 real triangles are still there and
  // are expected to be read.
  huge_stl[80] = huge_stl[81] = huge_stl[82] = huge_stl[83] = '\xff';  // 4 billion announced
  const std::string stl = testing::BinaryStl(cube);
  // Header and count take 84 bytes and a triangle 50, so this keeps six whole triangles and 7
  // bytes of a seventh, which must not be counted.
  const std::string half_stl = stl.substr(0, 84 + 50 * 6 + 7);
  std::string huge_ply = testing::Ply(cube, "binary_little_endian");
  huge_ply.replace(huge_ply.find("vertex 8"), 8, "vertex 9999999999999");
  std::string ply_list = testing::Ply(cube, "binary_little_endian");
  // A four-byte count swallows three bytes of the first index: a triangle starting at vertex 1 now
  // announces 3 + 256 = 259 indices, and what follows is read out of step. How many triangles come
  // out is therefore left open below.
  ply_list.replace(ply_list.find("list uchar int"), 14, "list uint int  ");  // counts read as huge
  // Only the first face is good: 99 is past the vertices, and OBJ numbers start at 1, so 0 names
  // nothing.
  const std::string obj_bad = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 99\nf 0 1 2\nv x y z\n";
  // A VEC3 of floats takes 12 bytes, so this count asks for 12 GB from a view of 36 bytes.
  const std::string gltf_bad_count =
      R"({"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"accessors":[{"bufferView":0,"componentType":5126,"count":1000000000,"type":"VEC3"}],"bufferViews":[{"buffer":0,"byteLength":36}],"buffers":[{"uri":"data:application/octet-stream;base64,AAAA","byteLength":36}]})";
  // Here 3 * 12 = 36 bytes fit the view, which leaves the outside file as the reason to fail:
  // ReadGltf is handed bytes and no path.
  const std::string gltf_external =
      R"({"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}],"bufferViews":[{"buffer":0,"byteLength":36}],"buffers":[{"uri":"model.bin","byteLength":36}]})";
  // Node 0 is its own child. The 12 * 33 triangles expected below are the cube placed at 33 levels
  // before the descent is cut off.
  const std::string gltf_loop = testing::Glb(
      cube, R"("scenes":[{"nodes":[0]}],"nodes":[{"mesh":0,"children":[0]}],)");
  const std::string xml = testing::ThreeMfXml(cube, "millimeter");
  const std::string bad_unit = testing::ThreeMf(cube, "furlong");
  const std::string no_model = testing::Zip({{"3D/other.txt", "x"}});
  // A zip's directory stands at its end, so the cut loses it.
  const std::string cut_zip = testing::ThreeMf(cube, "millimeter").substr(0, 200);

  struct Case {
    std::string what;
    std::function<Status(Fields&)> read;
    // The count tells two failures apart: nullopt when the field was never set, 0 when it was set
    // without one usable triangle.
    std::optional<int64_t> triangles;  // nullopt: no field; kAny: any count
  };
  constexpr int64_t kAny = -1;
  const Case cases[] = {
      {"stl counting past its end", [&](Fields& f) { return ReadStl(huge_stl, f); }, 12},
      {"stl cut in the middle", [&](Fields& f) { return ReadStl(half_stl, f); }, 6},
      {"stl of nothing", [&](Fields& f) { return ReadStl("", f); }, std::nullopt},
      {"ascii stl with a bad vertex",
       [&](Fields& f) { return ReadStl("solid x\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1\n", f); },
       0},
      {"ply announcing billions", [&](Fields& f) { return ReadPly(huge_ply, f); }, 0},
      {"ply with huge list counts", [&](Fields& f) { return ReadPly(ply_list, f); }, kAny},
      {"ply without end_header", [&](Fields& f) { return ReadPly("ply\nformat ascii 1.0\n", f); },
       std::nullopt},
      {"obj with bad references", [&](Fields& f) { return ReadObj(obj_bad, f); }, 1},
      {"gltf whose count passes its buffer", [&](Fields& f) { return ReadGltf(gltf_bad_count, f); },
       0},
      {"gltf with its buffer in another file",
       [&](Fields& f) { return ReadGltf(gltf_external, f); }, 0},
      {"gltf whose nodes loop", [&](Fields& f) { return ReadGltf(gltf_loop, f); }, 12 * 33},
      {"gltf that is no JSON", [&](Fields& f) { return ReadGltf("{\"meshes\":[", f); },
       std::nullopt},
      {"glb whose chunk passes the end",
       [&](Fields& f) { return ReadGltf(testing::Glb(cube).substr(0, 40), f); }, std::nullopt},
      {"3mf of an unknown unit", [&](Fields& f) { return Read3mf(bad_unit, f); }, 0},
      {"3mf without a model", [&](Fields& f) { return Read3mf(no_model, f); }, std::nullopt},
      {"3mf cut short", [&](Fields& f) { return Read3mf(cut_zip, f); }, std::nullopt},
      {"3mf xml cut inside a tag",
       [&](Fields& f) {
         ThreeMfModelReader r;
         r.BeginPart(true);
         // "<triangle " has 10 characters, so the text ends just before v1. The seven triangles
         // ahead of it are whole and must survive.
         r.Feed(xml.substr(0, xml.find("<triangle v1=\"3\"") + 10));
         return r.Finish(f);
       },
       7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fields f;
    Status s = c.read(f);
    EXPECT_FALSE(s.has_value());
    if (c.triangles != kAny) {
      EXPECT_EQ(f.Int("triangles"), c.triangles);
    }
    // error() may be read only when the Status holds one; the guard lets the other cases run if a
    // read wrongly succeeds.
    if (!s) {
      EXPECT_FALSE(s.error().message().empty());
    }
  }
}

TEST(MetadataModelTest, XmlReadsTheSameInPiecesOfAnySize) {
  const std::string xml = testing::ThreeMfXml(testing::Sphere(5, 8, 12), "millimeter");
  Fields whole;
  {
    ThreeMfModelReader r;
    r.BeginPart(true);
    r.Feed(xml);
    ASSERT_TRUE(r.Finish(whole).has_value());
  }
  // Pieces of 1 break up every tag and number, so the reader has to carry unfinished text from one
  // Feed to the next.
  for (size_t piece : {1, 2, 7, 64, 1000}) {
    SCOPED_TRACE(piece);
    ThreeMfModelReader r;
    r.BeginPart(true);
    for (size_t at = 0; at < xml.size(); at += piece) r.Feed(xml.substr(at, piece));
    Fields f;
    ASSERT_TRUE(r.Finish(f).has_value());
    EXPECT_EQ(f.ToJson(), whole.ToJson());
  }
}

}  // namespace
}  // namespace kivo::metadata
