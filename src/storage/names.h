// The names of the files in the store's directories, made and read in this
// one place: what the store writes, what the catalogue records and what the
// start-up sweep recognises come from the same functions, so they cannot
// drift apart. Pure functions of their arguments: no I/O, no clock.
//
// Names in FilesDir and what they mean (every name starts with the asset
// identifier or a dot-prefix followed by it; <ext> is Extension of a name):
//   "<id><ext>"                 the asset's current file (CurrentName)
//   "<id>-v<N><ext>"            the copy of the file that was current while the
//                               asset was at version N (VersionName)
//   ".tmp-<id>-<unique>"        being written; meaningless, removed at start-up
//                               (TempName)
//   ".pending-<id>-v<N><ext>"   a complete new current file: it becomes
//                               "<id><ext>" once the catalogue says the asset
//                               is at version N under that name, and is removed
//                               when the catalogue does not say so (PendingName)
// Names in ThumbsDir:
//   "<id>-v<N>.jpg"             the thumbnail of the file that is current while
//                               the asset is at version N (ThumbName)
//   "<id>.jpg"                  an unversioned thumbnail: the server writes none,
//                               but removes it with the asset
//   ".tmp-<id>-v<N>.jpg-<unique>" a thumbnail being written (TempName); removed
//                               at start-up
//
// Rules that always hold:
//  1. A name made here is one path element: <ext> never holds "/" or "\"
//     (see Extension) and the store refuses a name whose extension is over
//     kMaxExtensionBytes (CheckStorableName), so no name leaves its directory
//     or outgrows NAME_MAX.
//  2. The names are stable byte for byte: files already on disk and rows
//     already in the catalogue keep matching them. N is written in decimal
//     without leading zeros; the extension keeps its letter case.
//  3. Every parser here accepts what the matching maker gives
//     (ParsePendingName(PendingName(...)), IsVersionCopyOf(VersionName(...)),
//     IsTempName(TempName(...))) and, for identifiers that hold no "-v" (as
//     UUIDs do not), nothing that another maker gives.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/path.h"

namespace kivo::storage {

// The longest extension (dot included) a stored name may carry. The longest
// name the store forms, ".pending-<id>-v<N><ext>" with a 36-byte id and a
// 19-digit N, then stays far below NAME_MAX (255 bytes).
inline constexpr size_t kMaxExtensionBytes = 128;

// The extension rule of stored names is the one of util/path.h.
using ::kivo::Extension;

// The refusal of a file name whose extension is longer than
// kMaxExtensionBytes, or nothing when the name can be stored. Error:
// "file name extension too long (at most 128 bytes)".
Status CheckStorableName(std::string_view name);

// The category word of a file name by its extension (case ignored):
// "image", "2d", "dxf", "3d", "audio", "video", "cnc", else "other".
std::string Category(std::string_view name);

// "<id><extension of name>". name serves only for its extension.
std::string CurrentName(std::string_view id, std::string_view name);

// "<id>-v<version><extension of name>".
std::string VersionName(std::string_view id, int64_t version, std::string_view name);

// ".pending-<id>-v<version><extension of name>".
std::string PendingName(std::string_view id, int64_t version, std::string_view name);

// ".tmp-<id>-<unique>"; unique makes it one no other call gives out (a
// random UUID, say).
std::string TempName(std::string_view id, std::string_view unique);

// "<id>.jpg", the unversioned thumbnail's name in ThumbsDir.
std::string ThumbName(std::string_view id);

// "<id>-v<version>.jpg", the name in ThumbsDir of the thumbnail of version.
std::string ThumbName(std::string_view id, int64_t version);

// Whether file is a temporary name: it starts with ".tmp-".
bool IsTempName(std::string_view file);

// Whether file is a pending name: it starts with ".pending-".
bool IsPendingName(std::string_view file);

// Whether file is a version copy of asset id: "<id>-v", one or more digits,
// then nothing or an extension ("." and no further "."). An empty id has no
// copies.
bool IsVersionCopyOf(std::string_view file, std::string_view id);

// A pending name read back: the asset, the number, and the name the file
// takes when it rolls forward ("<id><ext>").
struct PendingParts {
  std::string id;
  int64_t version = 0;
  std::string current_name;
};

// Reads ".pending-<id>-v<N><ext>". An identifier may itself hold "-v", so
// every split at a "-v" is tried from the left, and the first one whose id
// is_asset accepts and that is followed by a digit wins. N is read from at
// most 18 digits (it cannot overflow); any further digits stay in <ext>,
// which then matches no current name. nullopt when file is not a pending
// name or no split names an asset.
std::optional<PendingParts> ParsePendingName(std::string_view file,
                                             const std::function<bool(std::string_view)>& is_asset);

}  // namespace kivo::storage
