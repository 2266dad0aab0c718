#!/usr/bin/env bash
# Installs the interface's packages into an empty folder, as `./run setup` does
# on a fresh clone: npm asks the newcomer to approve nothing, and the bundler
# works without the install script the project leaves out.
#   ui/clean_install_test.sh
set -euo pipefail
UI=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cp "$UI/package.json" "$UI/package-lock.json" "$WORK/"
(cd "$WORK" && npm ci --no-audit --no-fund --prefer-offline) >"$WORK/npm.out" 2>&1 ||
  fail "npm ci failed: $(cat "$WORK/npm.out")"
if grep -Ei 'install-scripts|allowScripts|approve' "$WORK/npm.out"; then
  fail "npm asks for an approval: $(cat "$WORK/npm.out")"
fi
out=$(cd "$WORK" && node --input-type=module -e \
  'import { transform } from "esbuild"; console.log((await transform("let a: number = 1", { loader: "ts" })).code)')
[ "$out" = "let a = 1;" ] || fail "esbuild answered: $out"
echo "clean install: no approval asked, esbuild works"
