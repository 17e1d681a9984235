# Native build with AddressSanitizer and UBSan, and every CTest case, under a virtual display.
set -euo pipefail
cmake --preset test
cmake --build --preset test
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --preset test
