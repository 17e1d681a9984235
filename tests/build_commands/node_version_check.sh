#!/usr/bin/env bash
# tools/check-node, which tools/install-deps runs last, against stand-in `node` programs: the page's
# build tools need Node 20.19 or newer, and an older one is refused with the README's sentence.
set -euo pipefail
top=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sentence="Debian 12's own Node 18 cannot run the page's build tools: the page needs Node 20.19 or newer."
failed=0
check() {  # VERSION EXPECTED_EXIT
  printf '#!/bin/sh\necho %s\n' "$1" >"$scratch/node"
  chmod +x "$scratch/node"
  set +e
  out=$(PATH="$scratch:$PATH" "$top/tools/check-node" 2>&1)
  code=$?
  set -e
  if [ "$code" != "$2" ]; then
    echo "node $1: exit $code, expected $2: $out"
    failed=1
  elif [ "$2" != 0 ] && [[ $out != *"$sentence"* ]]; then
    echo "node $1: refused without the sentence: $out"
    failed=1
  fi
}
check v18.19.0 1
check v20.18.3 1
check v20.19.0 0
check v22.12.0 0
check v9.11.2 1
exit $failed
