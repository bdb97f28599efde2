#!/usr/bin/env bash
# What a newcomer's runs of scripts/test, scripts/run and scripts/package leave behind, in a copy of
# the scripts whose builds, tests and package checks are stand-ins that only make files: build
# folders made under sudo belong to the user who ran sudo, a build folder of another user stops a
# run at once with what to do, and nothing is left in the temporary folder. As root (it plays the
# user nobody); elsewhere skipped.
#   scripts-check.sh SOURCE_DIR
set -uo pipefail

source_dir=$1
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
  echo "skipped: needs root, to play another user"; exit 77
fi
user=$(id -un nobody) uid=$(id -u nobody) gid=$(id -g nobody)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
clone=$work/clone
mkdir -p "$clone" "$work/bin" "$work/tmp"
chmod 1777 "$work/tmp"
cp -R "$source_dir/scripts" "$clone/"
printf '#!/bin/sh\n' >"$clone/scripts/setup"  # the machine has what the stand-ins need

# The stand-ins note each call, and make what the real ones would in the build folder.
stand_in() {  # stand_in NAME BODY
  printf '#!/usr/bin/env bash\necho "$(basename "$0") $*" >>%s/calls\n%s\n' "$work" "$2" >"$work/bin/$1"
  chmod 0755 "$work/bin/$1"
}
stand_in cmake '
while (($#)); do
  case $1 in
    -B) mkdir -p "$2/CMakeFiles" && touch "$2/CMakeCache.txt"; shift ;;
    --build) mkdir -p "$2/main/shell/app/main" && printf "#!/bin/sh\n" >"$2/main/shell/app/main/quorvel" &&
             chmod 0755 "$2/main/shell/app/main/quorvel"; shift ;;
  esac
  shift
done'
stand_in ctest 'mkdir -p "$2/Testing" && touch "$2/Testing/LastTest.log"'
stand_in cpack 'mkdir -p package && touch package/quorvel_0.1.0-1_amd64.deb'
stand_in lintian 'touch "${TMPDIR:-/tmp}/mldbm-elf-$$"'  # as lintian 2.116 does with every package
export PATH=$work/bin:$PATH TMPDIR=$work/tmp

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
as_user() { setpriv --reuid="$uid" --regid="$gid" --clear-groups env -u SUDO_UID -u SUDO_GID -u SUDO_USER "$@"; }

# Under sudo: the build folders are the user's at the end, and the temporary folder is as it was.
for run in "test --quick:build" "run:build-release" "package:build-release"; do
  script=${run%%:*} folder=${run#*:}
  rm -rf "${clone:?}/build" "$clone/build-release"
  (cd "$clone" && SUDO_UID=$uid SUDO_GID=$gid SUDO_USER=$user scripts/$script) >"$work/out" 2>&1 ||
    { cat "$work/out"; fail "sudo scripts/$script"; continue; }
  [ -d "$clone/$folder" ] || fail "sudo scripts/$script made no $folder"
  roots=$(find "$clone/$folder" ! -user "$uid" | head -3)
  [ -z "$roots" ] || fail "sudo scripts/$script left $folder to root: $roots"
  left=$(find "$work/tmp" -mindepth 1 | head -3)
  [ -z "$left" ] || { fail "sudo scripts/$script left in the temporary folder: $left"; rm -rf "${work:?}/tmp/"*; }
done

# The user's own run in a folder root made says so at once, and builds nothing.
for run in "test --quick:build" "test:build-asan" "run:build-release"; do
  script=${run%%:*} folder=${run#*:}
  rm -rf "${clone:?}/build" "$clone/build-release" "$clone/build-asan"
  mkdir -p "$clone/build" "$clone/build-release" "$clone/build-asan"
  chown -R "$uid:$gid" "$clone"
  : >"$work/calls" && chmod 0666 "$work/calls"
  mkdir "$clone/$folder/root's"
  (cd "$clone" && as_user scripts/$script) >"$work/out" 2>&1
  status=$?
  [ "$status" -eq 1 ] || fail "scripts/$script in a folder of root's: status $status"
  grep -q "^$folder holds files of root" "$work/out" && grep -q "sudo chown -R $user: $clone/$folder$" "$work/out" ||
    { cat "$work/out"; fail "scripts/$script does not say whose $folder is and how to take it back"; }
  [ ! -s "$work/calls" ] || fail "scripts/$script went on: $(cat "$work/calls")"
done

[ "$failures" -eq 0 ] && echo "passed"
