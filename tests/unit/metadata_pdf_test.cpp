// PDF: page counts and first-page sizes from small files written by hand.
#include <zlib.h>

#include <gtest/gtest.h>

#include <string>

#include "metadata/formats.h"

namespace kivo::metadata {
namespace {

// A PDF of the given objects ("N 0 obj ... endobj" each), with a
// cross-reference table whose offsets are right and a trailer naming root.
std::string Pdf(const std::vector<std::string>& objects,
                const std::string& trailer = "<< /Root 1 0 R >>") {
  std::string s = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  // One more than the objects, for the free entry 0 that heads the table.
  std::string xref = "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const auto& o : objects) {
    char line[32];
    // The size is taken before the object is added, so it is that object's offset. The entry comes
    // to 20 bytes, the fixed length of a table row.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", s.size());
    xref += line;
    s += o + "\n";
  }
  const size_t at = s.size();
  return s + xref + "trailer\n" + trailer + "\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
}

std::string Deflate(const std::string& in) {
  // compressBound gives the most room the result can need; compress then puts the real length into
  // n, and the resize drops the rest.
  uLongf n = compressBound(in.size());
  std::string out(n, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()),
           in.size());
  out.resize(n);
  return out;
}

const std::string kCatalog = "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj";

TEST(MetadataPdfTest, PageCountAndFirstPageSize) {
  // An object stream holding the page tree, found through a cross-reference
  // stream's /Root: no plain trailer at all.
  const std::string packed_objects = "2 0 3 60 ";
  // The leading pairs put object 2 at offset 0 and object 3 at 60, counted from /First. The first
  // object's text is 41 characters long, so 19 spaces bring the second to 60; a change to that
  // text must change the 41 too.
  const std::string packed =
      packed_objects +
      std::string("<< /Type /Pages /Count 4 /Kids [3 0 R] >>").append(60 - 41, ' ') +
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
  const std::string stream = Deflate(packed);
  const std::string objstm = "5 0 obj << /Type /ObjStm /N 2 /First " +
                             std::to_string(packed_objects.size()) +
                             " /Filter /FlateDecode /Length " + std::to_string(stream.size()) +
                             " >>\nstream\n" + stream + "\nendstream\nendobj";
  // The catalog stays a plain object. The cross-reference stream has no content, so it gives the
  // root but no offsets, and the objects have to be found without them.
  std::string xref_stream_pdf =
      "%PDF-1.5\n" + kCatalog + "\n" + objstm +
      "\n6 0 obj << /Type /XRef /Root 1 0 R /Size 7 >>\nstream\nendstream\nendobj\n%%EOF\n";

  struct Case {
    std::string what;
    std::string pdf;
    int64_t pages;
    // In millimetres, at 25.4 / 72 to the point: 595.276 points give 210 and 612 give 215.9.
    double width, height;
  };
  // /Rotate 90 swaps the sides, so 612 by 792 points reads as 279.4 wide and 215.9 high. A box
  // need not start at 0: from -10 to 90.5 is 100.5 points. The ">>" in the comment and the escaped
  // bracket in the string must not end what they stand in.
  const Case cases[] = {
      {"A4 inherited from the tree",
       Pdf({kCatalog,
            "2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 595.276 841.89] "
            ">> endobj",
            "3 0 obj << /Type /Page /Parent 2 0 R >> endobj",
            "4 0 obj << /Type /Page /Parent 2 0 R >> endobj"}),
       2, 210, 297},
      {"a nested tree, the first page's own box, turned",
       Pdf({kCatalog,
            "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 12 /MediaBox [0 0 100 100] >> endobj",
            "3 0 obj << /Type /Pages /Kids [4 0 R] /Count 12 /Parent 2 0 R >> endobj",
            "4 0 obj << /Type /Page /Parent 3 0 R /MediaBox [ 0 0 612 792 ] /Rotate 90 >> endobj"}),
       12, 279.4, 215.9},
      {"an indirect count and box, comments and strings",
       Pdf({kCatalog,
            "2 0 obj << /Type /Pages /Kids [3 0 R] % a comment >>\n /Title (a (nested) str\\)ing) "
            "/Count 5 0 R >> endobj",
            "3 0 obj << /Type /Page /MediaBox 6 0 R /Contents <00ff> >> endobj", "5 0 obj 7 endobj",
            "6 0 obj [-10 -10 90.5 90.5] endobj"}),
       7, 100.5 * 25.4 / 72, 100.5 * 25.4 / 72},
      {"an update appended later wins",
       Pdf({kCatalog, "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj",
            "3 0 obj << /Type /Page /MediaBox [0 0 72 72] >> endobj",
            "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 9 >> endobj"}),
       9, 25.4, 25.4},
      {"objects in a compressed object stream", xref_stream_pdf, 4, 215.9, 279.4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fields f;
    Status s = ReadPdf(c.pdf, f);
    EXPECT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(f.Int("pages"), c.pages);
    EXPECT_NEAR(f.Real("page_width_mm").value_or(0), c.width, 1e-3);
    EXPECT_NEAR(f.Real("page_height_mm").value_or(0), c.height, 1e-3);
  }
}

TEST(MetadataPdfTest, DamagedFilesCountPagesOrGiveNothing) {
  // The brackets are never closed. A reader that recursed once for each of the 100000 could run
  // out of stack; this one must give up, and then reports no page count although /Count 3 comes
  // first.
  std::string deep = "%PDF-1.4\n1 0 obj << /Pages 2 0 R >> endobj\n2 0 obj << /Count 3 /MediaBox ";
  deep.append(100000, '[');
  deep += "\ntrailer << /Root 1 0 R >>\n";
  struct Case {
    std::string what;
    std::string pdf;
    std::optional<int64_t> pages;
  };
  // Without a root, objects of /Type /Page are counted, spaced or not, and /Pages is left out,
  // which gives 2. The looping tree still yields its /Count of 1, but has no page to take a size
  // from.
  const Case cases[] = {
      {"no root: /Type /Page objects counted",
       "%PDF-1.4\n3 0 obj << /Type /Page >> endobj\n4 0 obj <</Type/Page/Parent 2 0 R>> endobj\n"
       "2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R] >> endobj\n",
       2},
      {"a tree that loops on itself",
       Pdf({kCatalog, "2 0 obj << /Type /Pages /Kids [2 0 R] /Count 1 >> endobj"}), 1},
      {"a reference that loops",
       Pdf({kCatalog, "2 0 obj << /Type /Pages /Count 3 0 R >> endobj", "3 0 obj 3 0 R endobj"}),
       std::nullopt},
      {"nesting past any depth", deep, std::nullopt},
      {"a damaged object stream",
       "%PDF-1.5\n1 0 obj << /Pages 2 0 R >> endobj\n5 0 obj << /Type /ObjStm /N 9999999 /First 3 "
       "/Filter /FlateDecode >>\nstream\nxyz\nendstream\nendobj\ntrailer << /Root 1 0 R >>",
       std::nullopt},
      {"not a pdf", "hello", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fields f;
    // Failure is expected even where a page count was found, so a caller may get both a problem
    // and a usable field.
    EXPECT_FALSE(ReadPdf(c.pdf, f).has_value());
    EXPECT_EQ(f.Int("pages"), c.pages);
  }
}

}  // namespace
}  // namespace kivo::metadata
