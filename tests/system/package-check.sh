#!/usr/bin/env bash
# Makes the Debian package from this build tree, as scripts/package does from its Release tree,
# and checks it: lintian finds no error, every file is root's and writable by no one else, and the
# programs are hardened as Debian builds its own. The container suite installs it.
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
# Its hardening tags are only information to lintian, shown when asked for: here they fail.
out=$(lintian --display-info --fail-on error "$package" 2>&1)
rc=$?
echo "lintian:"
grep -v "running with root privileges" <<<"$out" | sed 's/^/   /'
[ "$rc" -eq 0 ] || { echo "FAILED: lintian finds errors"; failures=$((failures + 1)); }
if grep -q ' hardening-' <<<"$out"; then echo "FAILED: programs not hardened"; failures=$((failures + 1)); fi
# The stack protector, which lintian does not check: every program calls its check.
dpkg-deb -x "$package" "$work/files"
programs=0
while read -r file; do
  programs=$((programs + 1))
  readelf --dyn-syms -W "$file" | grep __stack_chk_fail >/dev/null ||
    { echo "FAILED: ${file#"$work/files"} is built without the stack protector"; failures=$((failures + 1)); }
done < <(find "$work/files" -type f -perm -u+x -exec sh -c 'head -c 4 "$1" | grep -q ELF' sh {} \; -print)
echo "hardening: lintian's tags and the stack protector checked on $programs programs"
[ "$failures" -eq 0 ]
