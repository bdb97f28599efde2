# Build folders belong to the user whose clone it is. A script run under sudo builds as root, and
# hands its build folders back to the user who ran sudo when it ends, so that user's own runs go on
# using them. A run that finds something of another user's in a build folder stops before it
# starts, and says how to take the folder back.
# Sourced from the repository's top folder.

build_folders=()

# use_build_folders FOLDER...: the folders the script builds in, checked before anything is done.
use_build_folders() {
  local folder stranger
  build_folders+=("$@")
  (($(id -u) != 0)) || return 0
  for folder in "$@"; do
    stranger=$(find "$folder" ! -user "$(id -u)" -print -quit 2>/dev/null || true)
    [ -n "$stranger" ] || continue
    {
      echo "$folder holds files of $(stat -c %U "$stranger") ($stranger), made by a run as root or under sudo."
      echo "Take it back with   sudo chown -R $(id -un): $PWD/$folder"
      echo "or remove it with   sudo rm -rf $PWD/$folder"
      echo "and run again."
    } >&2
    exit 1
  done
}

# hand_back_build_folders: under sudo, gives the build folders to the user who ran sudo.
hand_back_build_folders() {
  (($(id -u) == 0 && ${SUDO_UID:-0} != 0)) || return 0
  local folder
  for folder in "${build_folders[@]}"; do
    [ ! -e "$folder" ] || chown -R "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" "$folder"
  done
}
