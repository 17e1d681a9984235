# The page: formatting, type check, unit tests, build into dist/, then checks of the built files and the browser tests.
set -euo pipefail
cd "$(dirname "$0")/../../page"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
npm run format:check
npm run typecheck
npx vitest run
# The stand-in service that the browser tests and `make run` use has tests of its own.
node --test ../tests/standin_service/*.test.mjs
npm run build
node --test --test-concurrency=3 tests/dist.test.mjs tests/browser/*.test.mjs
