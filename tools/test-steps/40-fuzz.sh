# libFuzzer targets (clang), each fuzzing for a bounded time.
set -euo pipefail
cmake --preset fuzz
cmake --build --preset fuzz
if ctest --preset fuzz -N | grep -q 'Total Tests: 0'; then
  echo "no fuzz targets yet"
else
  ctest --preset fuzz
fi
