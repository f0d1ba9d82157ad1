// DXF (ASCII): pairs of lines, a group code and its value. The header's
// variables give the units and the extent, the layer table the layers;
// reading stops at the entities, which tell nothing more here.
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "metadata/formats.h"
#include "metadata/scan.h"

namespace kivo::metadata {

namespace {

// A row's position in kUnits is the $INSUNITS value it stands for, so rows must not be reordered
// or dropped.
struct Unit {
  const char* name;
  double mm;  // 0: no length
};

// $INSUNITS, by its value.
constexpr std::array<Unit, 22> kUnits = {{
    {"unitless", 0},
    {"inch", 25.4},
    {"foot", 304.8},
    {"mile", 1609344},
    {"millimeter", 1},
    {"centimeter", 10},
    {"meter", 1000},
    {"kilometer", 1e6},
    {"microinch", 25.4e-6},
    {"mil", 0.0254},
    {"yard", 914.4},
    {"angstrom", 1e-7},
    {"nanometer", 1e-6},
    {"micron", 1e-3},
    {"decimeter", 100},
    {"decameter", 1e4},
    {"hectometer", 1e5},
    {"gigameter", 1e12},
    {"astronomical unit", 1.495978707e14},
    {"light year", 9.4607304725808e18},
    {"parsec", 3.0856775814913673e19},
    {"us survey foot", 1200.0 / 3937 * 1000},
}};

}  // namespace

Status ReadDxf(std::string_view s, Fields& out) {
  if (s.starts_with("AutoCAD Binary DXF")) return Fail("dxf: binary DXF is not read");
  // For section and table, "-" means outside any, and an empty string means one has opened but its
  // name, the next code 2 pair, has not been read yet.
  std::string section = "-", variable, table = "-";
  bool in_layer_entry = false, layer_named = false;
  std::optional<int64_t> insunits;
  std::array<std::optional<double>, 3> extmin, extmax;
  std::vector<std::string> layers;
  bool pairs = false;
  bool ended = false;  // at EOF or at the sections after the tables
  while (!s.empty()) {
    std::string_view code_line = scan::Line(s);
    // A blank last line is no half pair, so it ends the loop without an error.
    if (s.empty() && scan::Trim(code_line).empty()) break;
    auto code = scan::WholeNumber(code_line);
    // The bound of 1e6 keeps the cast to int below in range.
    if (!code || *code != std::floor(*code) || std::abs(*code) > 1e6) {
      // A bad code on the first line means the input is no DXF at all; a later one means the pairs
      // have gone out of step.
      if (!pairs) return Fail("dxf: no group codes");
      return Fail("dxf: a group code that is no number");
    }
    pairs = true;
    const int c = static_cast<int>(*code);
    // The value line is taken even for codes that are ignored, as the next code is found only by
    // staying in step.
    const std::string_view value = scan::Trim(scan::Line(s));
    // Code 0 starts a new record, so it also closes the layer entry before it.
    if (c == 0) {
      in_layer_entry = false;
      if (value == "SECTION") section.clear();
      if (value == "ENDSEC") section = "-";
      if (value == "TABLE") table.clear();
      if (value == "ENDTAB") table = "-";
      if (value == "EOF") {
        ended = true;
        break;
      }
      // LAYER is both the table's name (code 2) and the type of each record in it (code 0); only
      // the second opens an entry.
      if (section == "TABLES" && table == "LAYER" && value == "LAYER") {
        in_layer_entry = true;
        layer_named = false;
      }
      continue;
    }
    if (c == 2 && section.empty()) {
      section = value;
      if (section == "ENTITIES" || section == "BLOCKS" || section == "OBJECTS") {
        // Set before the end of the file is seen, so a file cut off after this point still
        // succeeds.
        ended = true;
        break;
      }
      continue;
    }
    if (section == "HEADER") {
      if (c == 9) {
        // The variable holds for the pairs that follow, until the next code 9.
        variable = value;
        continue;
      }
      if (variable == "$ACADVER" && c == 1) out.SetText("dxf_version", value);
      if (variable == "$INSUNITS" && c == 70) {
        auto v = scan::WholeNumber(value);
        // Values from 0 to 21 pass, so the lookups in kUnits below stay inside the table; any
        // other leaves the units unknown.
        if (v && *v >= 0 && *v < static_cast<double>(kUnits.size()))
          insunits = static_cast<int64_t>(*v);
      }
      if ((variable == "$EXTMIN" || variable == "$EXTMAX") && (c == 10 || c == 20 || c == 30)) {
        auto v = scan::WholeNumber(value);
        auto& target = variable == "$EXTMIN" ? extmin : extmax;
        // Codes 10, 20 and 30 are x, y and z: 20 / 10 - 1 gives index 1.
        if (v && std::abs(*v) < 1e19) target[c / 10 - 1] = *v;
      }
    } else if (section == "TABLES") {
      if (c == 2 && table.empty()) {
        table = value;
      } else if (c == 2 && in_layer_entry && !layer_named) {
        // Only the first code 2 of an entry is its name.
        layer_named = true;
        if (layers.size() < kMaxListItems) layers.emplace_back(value);
      }
    }
  }

  // Stays 0 both for unitless drawings and for unknown units; the box is then given in drawing
  // units.
  double mm_per_unit = 0;
  if (insunits) {
    out.SetText("units", kUnits[static_cast<size_t>(*insunits)].name);
    mm_per_unit = kUnits[static_cast<size_t>(*insunits)].mm;
  }
  // An extent that was never computed is +1e20 to -1e20 (dropped above) or
  // backwards.
  if (extmin[0] && extmin[1] && extmax[0] && extmax[1] && *extmin[0] <= *extmax[0] &&
      *extmin[1] <= *extmax[1]) {
    // A missing or backwards z makes the drawing flat instead of dropping the box. From (0, 0) to
    // (10, 5) in inches gives 254 x 127 x 0 mm.
    const double dz = extmin[2] && extmax[2] && *extmin[2] <= *extmax[2] ? *extmax[2] - *extmin[2]
                                                                         : 0;
    const Vec3 size{*extmax[0] - *extmin[0], *extmax[1] - *extmin[1], dz};
    if (mm_per_unit > 0) {
      out.SetVec3("bbox_mm", {size.x * mm_per_unit, size.y * mm_per_unit, size.z * mm_per_unit});
    } else {
      out.SetVec3("bbox_drawing_units", size);
    }
  }
  // The fields are set before the two checks below, so out keeps what was read even when those
  // fail.
  out.SetList("layers", layers);
  if (!pairs) return Fail("dxf: empty");
  if (!ended) return Fail("dxf: the file ends before its end");
  return {};
}

}  // namespace kivo::metadata
