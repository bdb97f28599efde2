#!/usr/bin/env bash
# Makes the Debian package from this build tree, as scripts/package does from its Release tree,
# and checks it: lintian finds no error, and every file is root's and writable by no one else. The
# container suite installs it.
#   package-check.sh BUILD_DIR PACKAGE
set -uo pipefail

build=$1 package=$2
# lintian leaves files of its own in the temporary folder: they go with this one.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work
log=$work/cpack.log

rm -f "$package"
(cd "$build" && cpack) >"$log" 2>&1 && [ -f "$package" ] || { cat "$log"; echo "FAILED: no package"; exit 1; }
echo "$(basename "$package"): $(du -k "$package" | cut -f1) KB"
dpkg-deb -f "$package" Version Installed-Size Depends Recommends

failures=0
loose=$(dpkg-deb -c "$package" | awk '$2 != "root/root" || substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w"')
if [ -n "$loose" ]; then
  echo "$loose"; echo "FAILED: files not root's or writable by others"; failures=$((failures + 1))
fi
command -v lintian >/dev/null || { echo "FAILED: no lintian (scripts/setup installs it)"; exit 1; }
out=$(lintian --fail-on error "$package" 2>&1)
rc=$?
echo "lintian:"
grep -v "running with root privileges" <<<"$out" | sed 's/^/   /'
[ "$rc" -eq 0 ] || { echo "FAILED: lintian finds errors"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ]
