#!/usr/bin/env bash
# `make run` must build the program and what it links, not the test suite: on a slow machine the
# tests take half an hour. Reads the build step `make run` would run, configures that preset in a
# scratch folder and lists what building its target would produce.
set -euo pipefail
top=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

build_line=$(make -s -n -C "$top" build-release | grep -E '^cmake --build ' | head -n 1)
[ -n "$build_line" ] || { echo "make run has no cmake --build step"; exit 1; }
preset=$(sed -n -E 's/.*--preset[ =]([A-Za-z0-9_-]+).*/\1/p' <<<"$build_line")
targets=$(sed -n -E 's/.*--target[ =](.*)$/\1/p' <<<"$build_line")
[ -n "$targets" ] || { echo "make run builds every target: $build_line"; exit 1; }

(cd "$top" && cmake --preset "$preset" -B "$scratch" >"$scratch.log" 2>&1) || { cat "$scratch.log"; exit 1; }
rm -f "$scratch.log"
# shellcheck disable=SC2086
commands=$(ninja -C "$scratch" -t commands $targets)
outputs=$(grep -o -E -- '-o bin/[^ ]+' <<<"$commands" | sed 's|-o bin/||' | sort -u)
echo "programs built by make run:" $outputs
grep -q -x 'orvane-desktop' <<<"$outputs" || { echo "make run does not build orvane-desktop"; exit 1; }
if grep -q -E 'gtest|gmock' <<<"$commands"; then
  echo "make run links a test program:"
  grep -o -E -- '-o [^ ]+' <<<"$(grep -E 'gtest|gmock' <<<"$commands")" | sort -u
  exit 1
fi
