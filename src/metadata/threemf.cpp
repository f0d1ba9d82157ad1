// 3MF: a zip of XML parts. libarchive reads the zip; a small streaming
// reader of our own picks the mesh out of the model XML, tag by tag, so a
// model of millions of triangles never sits in memory.
#include <archive.h>
#include <archive_entry.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "metadata/formats.h"
#include "metadata/mesh.h"
#include "metadata/scan.h"

namespace kivo::metadata {

namespace {

// 3MF's units and their size in millimetres.
std::optional<double> UnitMm(std::string_view unit) {
  // The match is exact and case-sensitive; any other spelling gives nullopt, which Tag turns into
  // an error.
  if (unit == "micron") return 0.001;
  if (unit == "millimeter") return 1;
  if (unit == "centimeter") return 10;
  if (unit == "inch") return 25.4;
  if (unit == "foot") return 304.8;
  if (unit == "meter") return 1000;
  return std::nullopt;
}

// The value of attribute name in a tag's attribute text, or nullopt.
std::optional<std::string_view> Attribute(std::string_view attrs, std::string_view name) {
  // Each turn takes one key="value" pair off the front. Asked for y in ` x="1" y='2'`, the first
  // turn reads key x and leaves ` y='2'`; the second matches and returns 2. The value is a view
  // into attrs with entities left undecoded, so it lives only as long as the tag text.
  while (true) {
    scan::SkipSpace(attrs);
    size_t eq = attrs.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = scan::Trim(attrs.substr(0, eq));
    attrs.remove_prefix(eq + 1);
    scan::SkipSpace(attrs);
    if (attrs.empty() || (attrs[0] != '"' && attrs[0] != '\'')) return std::nullopt;
    const char quote = attrs[0];
    // The close must be the same quote character, so a value in double quotes may hold an
    // apostrophe.
    size_t close = attrs.find(quote, 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view value = attrs.substr(1, close - 1);
    attrs.remove_prefix(close + 1);
    // A namespace prefix on the key is dropped before comparing, so `a:unit` answers to `unit`.
    if (size_t colon = key.find(':'); colon != std::string_view::npos) key.remove_prefix(colon + 1);
    if (key == name) return value;
  }
}

// A missing attribute and one with trailing text, such as "1.5mm", both give nullopt; the caller
// can't tell them apart.
std::optional<double> NumberAttribute(std::string_view attrs, std::string_view name) {
  auto v = Attribute(attrs, name);
  if (!v) return std::nullopt;
  return scan::WholeNumber(*v);
}

}  // namespace

// Parsing state that outlives single pieces and parts. The mesh, the bad count, the error and the
// two units gather over the whole package, while pending, vertices, mm and root are reset by
// BeginPart.
struct ThreeMfModelReader::State {
  MeshMeasure mesh;
  std::string pending;  // the unread rest of the pieces: at most one tag's start
  std::optional<Error> error;
  double mm = 1;  // the current part's unit
  bool root = false;
  std::optional<std::string> root_unit, first_unit;
  Positions vertices;  // the current object's, in millimetres
  // Vertices and triangles that could not be used; they don't stop the read, but make Finish fail.
  size_t bad = 0;

  void Tag(std::string_view tag) {
    // tag is the text between "<" and ">".
    if (tag.empty() || tag[0] == '/' || tag[0] == '?' || tag[0] == '!') {
      // Triangle indices count from the start of their own object, so its vertices must not carry
      // over to the next.
      if (tag.ends_with("object") || tag.ends_with(":object")) vertices.clear();
      return;
    }
    // Goes before the name is split off, so that `<object/>` yields the name "object" and not
    // "object/".
    if (tag.back() == '/') tag.remove_suffix(1);
    size_t i = 0;
    while (i < tag.size() && !scan::IsSpace(tag[i])) ++i;
    std::string_view name = tag.substr(0, i);
    std::string_view attrs = tag.substr(i);
    if (size_t colon = name.find(':'); colon != std::string_view::npos)
      name.remove_prefix(colon + 1);
    if (name == "vertex") {
      auto x = NumberAttribute(attrs, "x"), y = NumberAttribute(attrs, "y"),
           z = NumberAttribute(attrs, "z");
      if (!x || !y || !z) ++bad;
      // An unreadable vertex is kept as not finite: the later indices stay right.
      if (!vertices.Push(x && y && z ? Vec3{*x * mm, *y * mm, *z * mm} : Vec3{NAN, NAN, NAN})) {
        error = Error("3mf: an object of more than " + std::to_string(kMaxPositions) + " vertices");
      }
    } else if (name == "triangle") {
      auto v1 = NumberAttribute(attrs, "v1"), v2 = NumberAttribute(attrs, "v2"),
           v3 = NumberAttribute(attrs, "v3");
      // Indices are checked as doubles before the cast. With 3 vertices, 0 to 2 pass and 3 is
      // refused; a parsed NaN fails both comparisons, so it never reaches the cast.
      const double n = static_cast<double>(vertices.size());
      auto ok = [&](const std::optional<double>& v) { return v && *v >= 0 && *v < n; };
      if (!ok(v1) || !ok(v2) || !ok(v3)) {
        ++bad;
        return;
      }
      mesh.Add(vertices[static_cast<size_t>(*v1)], vertices[static_cast<size_t>(*v2)],
               vertices[static_cast<size_t>(*v3)]);
    } else if (name == "object") {
      vertices.clear();
    } else if (name == "model") {
      // A model tag without a unit counts as millimetres. It precedes the vertices it governs,
      // since they are scaled as they arrive.
      std::string unit(Attribute(attrs, "unit").value_or("millimeter"));
      auto scale = UnitMm(unit);
      if (!scale) {
        error = Error("3mf: unknown unit \"" + CleanText(unit) + "\"");
        return;
      }
      mm = *scale;
      // Kept apart from first_unit because the zip may hold its parts in any order; Finish prefers
      // the root part's unit.
      if (root && !root_unit) root_unit = unit;
      if (!first_unit) first_unit = unit;
    }
  }

  // Pieces may break anywhere, even inside a tag. Given `<vertex x="1` and then `2"/>`, the first
  // call finds no close and keeps its text; the second joins both and passes on one tag with
  // x="12".
  void Feed(std::string_view piece) {
    if (error) return;
    pending.append(piece);
    std::string_view s = pending;
    while (!error) {
      size_t open = s.find('<');
      if (open == std::string_view::npos) {
        // No tag starts in what is left, so it is plain text; the empty view makes the erase below
        // drop all of it.
        s = {};
        break;
      }
      s.remove_prefix(open);
      // A comment or CDATA section may contain ">", so it needs its own end mark. If the piece
      // breaks within the opening characters, no end is found yet and the choice is made again
      // with more text.
      std::string_view end_mark = ">";
      if (s.starts_with("<!--")) end_mark = "-->";
      if (s.starts_with("<![CDATA[")) end_mark = "]]>";
      size_t close = s.find(end_mark, 1);
      if (close == std::string_view::npos) {
        // Bounds what pending can grow to across calls; an unfinished comment or CDATA section
        // counts too.
        if (s.size() > kMaxXmlTagBytes) error = Error("3mf: a tag longer than 64 KiB");
        break;
      }
      Tag(s.substr(1, close - 1));
      s.remove_prefix(close + end_mark.size());
    }
    // s is a suffix of pending, so the size difference is what was consumed. The erase waits until
    // the loop is done because s and the views given to Tag point into pending.
    pending.erase(0, pending.size() - s.size());
  }
};

ThreeMfModelReader::ThreeMfModelReader() : state_(std::make_unique<State>()) {}
ThreeMfModelReader::~ThreeMfModelReader() = default;

// Call before feeding each part: an unfinished tag, the vertices and the unit of the previous part
// must not leak into this one. Measures and errors are kept.
void ThreeMfModelReader::BeginPart(bool root) {
  state_->pending.clear();
  state_->vertices.clear();
  state_->mm = 1;
  state_->root = root;
}

void ThreeMfModelReader::Feed(std::string_view piece) {
  state_->Feed(piece);
}

Status ThreeMfModelReader::Finish(Fields& out) {
  State& st = *state_;
  // The scale is 1.0 because the vertices are already in millimetres. Fields are written before
  // the checks below, so out holds what was measured even when the result is a failure.
  st.mesh.Write(out, 1.0);
  if (auto unit = st.root_unit ? st.root_unit : st.first_unit) out.SetText("units", *unit);
  if (st.error) return Fail(*st.error);
  if (!st.pending.empty() && st.pending.find('<') != std::string::npos) {
    return Fail("3mf: the model ends inside a tag");
  }
  if (st.bad > 0)
    return Fail("3mf: " + std::to_string(st.bad) + " unreadable vertices or triangles");
  return {};
}

Status Read3mf(std::string_view bytes, Fields& out) {
  // The deleter frees the archive on every return path; entry belongs to the archive and is not
  // freed here.
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  if (!a) return Fail("3mf: out of memory");
  archive_read_support_format_zip(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return Fail(std::string("3mf: ") + CleanText(archive_error_string(a.get())
                                                     ? archive_error_string(a.get())
                                                     : "no zip"));
  }
  ThreeMfModelReader reader;
  // Unpacked bytes summed over all model parts, so a small zip that expands hugely is stopped by
  // the limit below.
  size_t total = 0;
  bool any = false;
  std::optional<Error> error;
  archive_entry* entry = nullptr;
  std::vector<char> buf(size_t{64} << 10);
  while (!error) {
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // A warning still comes with a usable entry, so reading goes on.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      error = Error("3mf: " + CleanText(archive_error_string(a.get())
                                            ? archive_error_string(a.get())
                                            : "damaged zip"));
      break;
    }
    const char* path = archive_entry_pathname(entry);
    std::string_view name = path ? path : "";
    if (name.starts_with("/")) name.remove_prefix(1);
    // Entries passed over here need no draining; the next header call skips their data.
    if (!name.starts_with("3D/") || !name.ends_with(".model")) continue;
    any = true;
    reader.BeginPart(name == "3D/3dmodel.model");
    while (true) {
      la_ssize_t n = archive_read_data(a.get(), buf.data(), buf.size());
      if (n == 0) break;
      if (n < 0) {
        error = Error("3mf: " + CleanText(archive_error_string(a.get())
                                              ? archive_error_string(a.get())
                                              : "damaged part"));
        break;
      }
      total += static_cast<size_t>(n);
      if (total > kMax3mfModelBytes) {
        error = Error("3mf: model parts larger than 1 GiB");
        break;
      }
      reader.Feed(std::string_view(buf.data(), static_cast<size_t>(n)));
    }
  }
  if (!any) return error ? Fail(*error) : Fail("3mf: no 3D/3dmodel.model");
  // Runs even after an archive error, so that the measures gathered so far reach out; the archive
  // error then takes precedence over the reader's own.
  Status finished = reader.Finish(out);
  if (error) return Fail(*error);
  return finished;
}

}  // namespace kivo::metadata
