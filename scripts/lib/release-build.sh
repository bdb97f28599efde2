# The Release build that scripts/run, scripts/install and scripts/package share, in a folder of its
# own (build-release) so it never fights scripts/test over build/: no tests, no benchmarks.
# Sourced from the repository's top folder. scripts/test builds the same folder with warnings as
# errors, which then stays its setting: the programs are the same, and nothing is built twice.

. scripts/lib/build-folders.sh
release_dir=build-release
use_build_folders "$release_dir"

# release_build [target...]: sets up the machine and builds the targets (all programs by default).
release_build() {
  scripts/setup
  cmake -S . -B "$release_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=OFF -DQUORVEL_FUZZ=OFF >/dev/null
  local targets=()
  (($#)) && targets=(--target "$@")
  cmake --build "$release_dir" "${targets[@]}"
}
