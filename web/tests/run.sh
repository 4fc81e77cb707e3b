#!/usr/bin/env bash
# The page's checks, after the native build (cmake --workflow --preset test)
# and the web build (cmake --workflow --preset web), which installs the npm
# packages into build/web/npm: ESLint over the page, its tests and its
# benchmark; the core in WebAssembly against the native programs under Node;
# then the page in headless Chromium against them. A screenshot of every
# state the page is tested in goes to build/web/test-artefacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."
npm_dir="$(pwd)/${ZELVRIN_WEB_BUILD:-build/web}/npm"
if [ ! -d "$npm_dir/node_modules" ]; then
  echo "no $npm_dir/node_modules: run cmake --workflow --preset web first" >&2
  exit 1
fi
(cd web && ZELVRIN_NPM_DIR="$npm_dir" "$npm_dir/node_modules/.bin/eslint" .)
node --test web/tests/wasm_differential.test.mjs
node --test web/tests/page.test.mjs
echo "screenshots: $(pwd)/${ZELVRIN_WEB_BUILD:-build/web}/test-artefacts/"
