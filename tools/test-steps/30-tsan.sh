# The libraries' thread tests (label tsan) under ThreadSanitizer.
set -euo pipefail
cmake --preset tsan
cmake --build --preset tsan
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --preset tsan
