#!/bin/sh
# Fails, naming each file and line, when a C++ file of the tree is not in
# the format that .clang-format gives (clang-format 14, Debian's).
# Run from the source tree's root; format a file with clang-format -i.
set -e
files=$(find src tests bench \( -name '*.cpp' -o -name '*.h' \) -not -path '*/node_modules/*' | sort)
exec clang-format --dry-run -Werror $files
