#!/usr/bin/env bash
# The page's tests, after the native build (cmake --workflow --preset test)
# and the web build (cmake --workflow --preset web): the core in WebAssembly
# against the native programs under Node, then the page in headless Chromium
# against them. A screenshot of every state the page is tested in goes to
# build/web/test-artefacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -d web/node_modules ] || (cd web && npm ci --no-audit --no-fund)
node --test web/tests/wasm_differential.test.mjs
node --test web/tests/page.test.mjs
echo "screenshots: $(pwd)/build/web/test-artefacts/"
