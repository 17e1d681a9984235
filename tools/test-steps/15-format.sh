# The C++ formatting (.clang-format) of every tracked file.
set -euo pipefail
"$(dirname "$0")/../check-format"
