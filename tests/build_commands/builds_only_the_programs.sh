#!/usr/bin/env bash
# builds_only_the_programs.sh TOP MAKE_TARGET PROGRAM...: the make target builds those programs and
# what they link, not the test suite (on a slow machine the tests take half an hour). Reads the build
# step the target would run, configures that preset in a scratch folder and lists what building its
# targets would produce.
set -euo pipefail
top=$1
make_target=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch" "$scratch.log"' EXIT

lines=$(make -s -n -C "$top" "$make_target" ORVANE_API_BASE=https://api.orvane.example)
build_line=$(grep -E '^cmake --build ' <<<"$lines" | head -n 1)
[ -n "$build_line" ] || { echo "make $make_target has no cmake --build step"; exit 1; }
configure_line=$(grep -E '^cmake --preset ' <<<"$lines" | head -n 1)
preset=$(sed -n -E 's/.*--preset[ =]([A-Za-z0-9_-]+).*/\1/p' <<<"$build_line")
targets=$(sed -n -E 's/.*--target[ =](.*)$/\1/p' <<<"$build_line")
[ -n "$targets" ] || { echo "make $make_target builds every target: $build_line"; exit 1; }

# The configure step as the target runs it (its cache settings included), into the scratch folder.
read -r -a configure <<<"$configure_line"
(cd "$top" && "${configure[@]}" -B "$scratch" >"$scratch.log" 2>&1) || { cat "$scratch.log"; exit 1; }
[[ ${configure[*]} == *"--preset $preset"* ]] || { echo "configures ${configure[*]} but builds $preset"; exit 1; }
# shellcheck disable=SC2086
commands=$(ninja -C "$scratch" -t commands $targets)
outputs=$(grep -o -E -- '-o bin/[^ ]+' <<<"$commands" | sed 's|-o bin/||' | sort -u)
echo "programs built by make $make_target:" $outputs
for program in "$@"; do
  grep -q -x "$program" <<<"$outputs" || { echo "make $make_target does not build $program"; exit 1; }
done
if grep -q -E 'gtest|gmock' <<<"$commands"; then
  echo "make $make_target links a test program:"
  grep -o -E -- '-o [^ ]+' <<<"$(grep -E 'gtest|gmock' <<<"$commands")" | sort -u
  exit 1
fi
