// The search index: an FTS5 table of trigrams over the assets' names and
// descriptions, which narrows a listing's search to a few candidate rows
// before the exact LIKE decides. It never decides a match itself, so a
// search gives the same assets with it as without it.
//
// NOTES ON THE SEARCH INDEX
//
// 1. assets_fts is an FTS5 table with the trigram tokenizer (case_sensitive
//    0) and external content: it holds, under each assets row's rowid, the
//    trigrams of that row's original_name and description, and no copy of
//    the text. Three triggers on assets (insert, update of either column,
//    delete) keep it in step inside the writing statement's transaction.
//    Writing assets behind the triggers' back (an UPDATE of rowid, a VACUUM
//    that renumbers rows) would break the index; nothing in the catalogue
//    does either (assets has indexes, so VACUUM keeps its rowids).
// 2. Opening a catalogue that lacks the table or one of its triggers drops
//    whatever part is there, creates all four and fills the table from the
//    existing rows, in one transaction: a failure half-way leaves the
//    catalogue as it was.
// 3. Why the index can only widen a search: SQLite's built-in LIKE (the
//    catalogue installs no other) compares code point by code point, a
//    code point matching itself or, for ASCII letters only, its other case.
//    The tokenizer folds each code point to one code point, the same for
//    both cases of an ASCII letter. So where a text contains a run that
//    matches a literal piece of the pattern under LIKE, the folded text
//    contains the folded piece, and every trigram of it in a row. Requiring
//    each literal piece somewhere in the name or the description is weaker
//    than LIKE, which needs all of them in order in one of the two columns.
//    Both read UTF-8 with the same decoder, so a stored text that is not
//    valid UTF-8 keeps this too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace kivo::db {

class Conn;

// The FTS5 query whose matches include every row whose original_name or
// description is LIKE "%" + search + "%": the literal pieces of search
// between its wildcards ("%" and "_") that are at least three code points
// long, each as a quoted phrase, joined by AND; at most the first four such
// pieces, each cut to its first 32 code points, so that the lookup's cost is
// bounded whatever the search's length. "" when no piece is that
// long, or when search is not valid UTF-8 or holds a NUL byte (LIKE reads a
// pattern only up to its first NUL): the index cannot narrow such a search
// and the caller scans.
std::string SearchIndexQuery(std::string_view search);

// True when the index narrows the search `match` (a SearchIndexQuery) to
// fewer than kSelectiveRows candidates. A search that matches more is
// better answered by walking the listing's order and letting LIKE decide
// row by row: a page of it is found within the first few thousand rows,
// while reading the index would first gather every candidate. Costs at
// most kSelectiveRows index rows. "search index: %w".
inline constexpr int64_t kSelectiveRows = 10000;
Result<bool> IndexIsSelective(Conn& c, const std::string& match);

// Creates the index and its triggers and fills it when any of them is
// missing (note 2); changes nothing when all are there. Needs the writer.
// Failure (a library without FTS5 or the trigram tokenizer, a full disk):
// "search index: %w", with nothing changed.
Status EnsureSearchIndex(Conn& c);

}  // namespace kivo::db
