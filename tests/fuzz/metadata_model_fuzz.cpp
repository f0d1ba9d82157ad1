// Fuzz target for the model readers. The first byte picks the reader:
//   0 STL, 1 OBJ, 2 PLY, 3 glTF/GLB, 4 3MF model XML, 5 3MF package (zip).
//
// Invariants besides "no crash, no undefined behaviour": those of
// metadata_invariants.h, and the 3MF XML gives the same fields and the
// same error whether it comes whole or in pieces of any size (the second
// byte picks the size).
#include <cstdint>
#include <string>
#include <string_view>

#include "metadata/formats.h"
#include "metadata_invariants.h"

namespace {

using kivo::Status;
using kivo::metadata::Fields;
using kivo::metadata::ThreeMfModelReader;

// Reads xml as one model part, handing it to Feed in slices of piece bytes. The calls must keep
// this order: BeginPart, the slices, then Finish, which fills out and gives the status. piece must
// be at least 1, or the loop would never advance. A fresh reader for each call keeps one run from
// colouring the next.
Status Xml(std::string_view xml, size_t piece, Fields& out) {
  ThreeMfModelReader r;
  r.BeginPart(true);
  // substr cuts the last slice short: 10 bytes with piece 4 go in as 4, 4 and 2. Empty xml makes
  // no Feed call at all.
  for (size_t at = 0; at < xml.size(); at += piece) r.Feed(xml.substr(at, piece));
  return r.Finish(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Without a first byte there is no reader to pick, and substr(1) of an empty view would throw.
  if (input.empty()) return 0;
  // The cast keeps bytes from 0x80 up positive where char is signed; a negative remainder would
  // match no case. For example 's' (115) gives 1, the OBJ reader.
  const int which = static_cast<unsigned char>(input[0]) % 6;
  std::string_view body = input.substr(1);
  Fields f;
  Status s;
  switch (which) {
    case 0: s = kivo::metadata::ReadStl(body, f); break;
    case 1: s = kivo::metadata::ReadObj(body, f); break;
    case 2: s = kivo::metadata::ReadPly(body, f); break;
    case 3: s = kivo::metadata::ReadGltf(body, f); break;
    case 4: {
      if (body.empty()) return 0;
      // Sizes run from 1 to 97: a byte of 97 gives 1, a byte of 255 gives 62.
      const size_t piece = 1 + static_cast<unsigned char>(body[0]) % 97;
      body.remove_prefix(1);
      // One more than the length, so a single Feed takes the whole text.
      s = Xml(body, body.size() + 1, f);
      Fields pieces;
      Status again = Xml(body, piece, pieces);
      // Fields are compared even when both runs fail, so what was gathered before an error must
      // match too. The messages are reached only once both are known to have failed, since error()
      // needs a failed status.
      if (pieces.ToJson() != f.ToJson() || again.has_value() != s.has_value() ||
          (!s && again.error().message() != s.error().message())) {
        kivo::fuzz::Die("the XML reads differently in pieces", input);
      }
      break;
    }
    case 5: s = kivo::metadata::Read3mf(body, f); break;
  }
  // Runs before the status is looked at, so fields left behind by a failed read must hold the
  // invariants as well.
  kivo::fuzz::CheckFields(f, input);
  kivo::fuzz::CheckStatus(
      s, {"stl: ", "binary stl: ", "ascii stl: ", "obj: ", "ply: ", "gltf: ", "glb: ", "3mf: "},
      input);
  return 0;
}

#ifdef KIVO_FUZZ_STANDALONE
#include "standalone_driver.h"

namespace {
const char* const kDictionary[] = {
    "solid ",
    "facet normal 0 0 0\n",
    "outer loop\n",
    "vertex ",
    "endloop\n",
    "endfacet\n",
    "endsolid",
    "\xff\xff\xff\x7f",
    "\xff\xff\x7f\x7f",
    "\x01\x01\xc0\x7f",
    "1e308",
    "-0",
    "nan",
    "v ",
    "f ",
    "/",
    "//",
    "-1",
    "0",
    "4294967295",
    "\n",
    "ply\n",
    "format ascii 1.0\n",
    "format binary_little_endian 1.0\n",
    "format binary_big_endian 1.0\n",
    "element vertex ",
    "element face ",
    "property float x\n",
    "property list uchar int vertex_indices\n",
    "property list uint uint vertex_index\n",
    "end_header\n",
    "glTF",
    "JSON",
    "BIN",
    "{\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]}]}",
    "\"accessors\"",
    "\"bufferViews\"",
    "\"nodes\":[0]",
    "\"children\":[1]",
    "\"matrix\":",
    "\"scale\":[-1,1,1]",
    "\"byteStride\":",
    "\"count\":",
    "\"indices\":",
    "\"componentType\":5125",
    "\"componentType\":5126",
    "data:application/octet-stream;base64,",
    "<vertex x=\"1\" y=\"2\" z=\"3\"/>",
    "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/>",
    "<object id=\"1\">",
    "</object>",
    "<model unit=\"inch\">",
    "unit=\"micron\"",
    "<!--",
    "-->",
    "<![CDATA[",
    "]]>",
    "PK\x03\x04",
    "3D/3dmodel.model",
    "PK\x01\x02",
    "PK\x05\x06"};
}  // namespace

int main(int argc, char** argv) {
  return kivo::fuzz::RunStandalone(argc, argv, kDictionary, std::size(kDictionary));
}
#endif  // KIVO_FUZZ_STANDALONE
