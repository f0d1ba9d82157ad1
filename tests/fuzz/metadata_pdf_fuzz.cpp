// Fuzz target for the PDF reader: the page tree, object streams (their
// deflated bytes included) and the fallback count.
//
// Invariants besides "no crash, no undefined behaviour": those of
// metadata_invariants.h, and a page size only ever comes with a page count.
#include <cstdint>
#include <string_view>

#include "metadata/formats.h"
#include "metadata_invariants.h"

// The whole input is the document, with no selector byte in front, so a plain PDF file serves as a
// seed unchanged. Fields and status are made anew for each input, so a failure depends on that
// input alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  kivo::metadata::Fields f;
  kivo::Status s = kivo::metadata::ReadPdf(input, f);
  // The result of ReadPdf does not matter here: fields set before an error are held to the same
  // rules as those of a full read.
  kivo::fuzz::CheckFields(f, input);
  kivo::fuzz::CheckStatus(s, {"pdf: "}, input);
  // The width alone stands for the page size. This too is checked after a failed read, so a reader
  // that gives up midway may leave a count without a size, but not a size without a count.
  if (f.Has("page_width_mm") && !f.Has("pages"))
    kivo::fuzz::Die("a page size without pages", input);
  return 0;
}

#ifdef KIVO_FUZZ_STANDALONE
#include "standalone_driver.h"

namespace {
// Several entries are fragments that need a neighbour: " 0 obj" and " 0 R" start with a space so
// that a number landing before them makes an object header or a reference. The numbers include
// 4294967296, one more than 32 unsigned bits hold, and "1e9", an exponent form that PDF numbers do
// not have.
const char* const kDictionary[] = {"%PDF-1.7\n",
                                   " 0 obj",
                                   "endobj",
                                   " 0 R",
                                   "<<",
                                   ">>",
                                   "[",
                                   "]",
                                   "(",
                                   ")",
                                   "\\",
                                   "<",
                                   ">",
                                   "/Type",
                                   "/Pages",
                                   "/Page",
                                   "/Kids",
                                   "/Count",
                                   "/MediaBox",
                                   "/Rotate 90",
                                   "/Root",
                                   "/Parent",
                                   "trailer",
                                   "startxref",
                                   "xref",
                                   "stream\n",
                                   "\nendstream",
                                   "/ObjStm",
                                   "/N 2",
                                   "/First 8",
                                   "/Filter /FlateDecode",
                                   "/Length 10",
                                   "x\x9c",
                                   "%",
                                   "\n",
                                   " ",
                                   "-1",
                                   "1e9",
                                   "4294967296",
                                   "999999999",
                                   "[0 0 612 792]",
                                   "1 0 R"};
}  // namespace

int main(int argc, char** argv) {
  // std::size takes the count from the array's type, so kDictionary must stay an array; entries
  // can be added without touching this call.
  return kivo::fuzz::RunStandalone(argc, argv, kDictionary, std::size(kDictionary));
}
#endif  // KIVO_FUZZ_STANDALONE
