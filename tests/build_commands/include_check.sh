#!/usr/bin/env bash
# tools/check-includes, which the build runs, on small trees of its own: two units whose sources
# share one folder (as the core's units do) may include each other's headers only along a link,
# while a header of the unit's own beside its source, or one that merely shares another unit's
# header name, is its own.
set -euo pipefail
top=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

# One tree: folder shared/ holds a.cpp (unit a) and b.h (unit b, exported through a folder of links);
# a.cpp includes INCLUDE; unit a links LINKS.
check() {  # NAME INCLUDE LINKS EXPECTED_EXIT
  local tree=$scratch/$1
  mkdir -p "$tree/shared" "$tree/exported/b" "$tree/other"
  printf '#include "%s"\n' "$2" >"$tree/shared/a.cpp"
  echo '#pragma once' >"$tree/shared/b.h"
  echo '#pragma once' >"$tree/shared/a_own.h"
  echo '#pragma once' >"$tree/shared/a_private.h"
  echo '#pragma once' >"$tree/other/a_own.h"
  ln -sf "$tree/shared/b.h" "$tree/exported/b/b.h"
  ln -sf "$tree/other/a_own.h" "$tree/exported/b/a_own.h"
  {
    printf 'target\ta\t%s\ta.cpp\t\t%s\t\t\t\n' "$tree/shared" "$3"
    printf 'target\tb\t%s\t\t\t\t\t\t%s\n' "$tree/shared" "$tree/exported/b"
  } >"$tree/table.tsv"
  set +e
  out=$(python3 "$top/tools/check-includes" "$tree/table.tsv" "$tree" 2>&1)
  code=$?
  set -e
  if [ "$code" != "$4" ]; then
    echo "$1: exit $code, expected $4: $out"
    failed=1
  elif [ "$4" != 0 ] && [[ $out != *'a includes "b.h" but links none of b'* ]]; then
    echo "$1: refused without naming the include: $out"
    failed=1
  fi
}
check neighbour_header_without_link b.h "" 1
check neighbour_header_with_link b.h "b" 0
check own_header_nobody_exports a_private.h "" 0
check own_header_that_another_unit_names_alike a_own.h "" 0
exit $failed
