# Run by cpack on the package's staging tree, after the install rules filled the bundle: moves the
# files the system reads (units, polkit rule, desktop entry, icon) from the bundle to their places
# under /usr, and adds the package's own documents. A plain `cmake --install` keeps them in the bundle.

set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
set(bundle ${root}${CPACK_PACKAGING_INSTALL_PREFIX})

# move(<path in the bundle> <folder under the root>)
function(move relative destination)
  file(GLOB found ${bundle}/${relative})
  if(NOT found)
    message(FATAL_ERROR "the bundle has no ${relative}")
  endif()
  file(MAKE_DIRECTORY ${root}/${destination})
  foreach(path ${found})
    get_filename_component(name ${path} NAME)
    file(RENAME ${path} ${root}/${destination}/${name})
  endforeach()
endfunction()

move(lib/systemd/system/*.service usr/lib/systemd/system)
move(share/polkit-1/rules.d/*.rules usr/share/polkit-1/rules.d)
move(share/applications/*.desktop usr/share/applications)
move(share/icons/hicolor/scalable/apps/*.svg usr/share/icons/hicolor/scalable/apps)
file(REMOVE_RECURSE ${bundle}/lib ${bundle}/share/polkit-1 ${bundle}/share/applications ${bundle}/share/icons)

set(doc ${root}/usr/share/doc/${CPACK_PACKAGE_NAME})
file(MAKE_DIRECTORY ${doc})
file(COPY_FILE ${CPACK_QUORVEL_PACKAGING_DIR}/debian/copyright ${doc}/copyright)
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${doc}/changelog.Debian
     "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) stable; urgency=medium\n\n"
     "  * Quorvel ${CPACK_PACKAGE_VERSION}, build ${CPACK_DEBIAN_PACKAGE_RELEASE}.\n\n"
     " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")
execute_process(COMMAND gzip -9nf ${doc}/changelog.Debian COMMAND_ERROR_IS_FATAL ANY)

file(MAKE_DIRECTORY ${root}/usr/share/lintian/overrides)
file(COPY_FILE ${CPACK_QUORVEL_PACKAGING_DIR}/debian/lintian-overrides
     ${root}/usr/share/lintian/overrides/${CPACK_PACKAGE_NAME})

# Whatever the umask of the one who builds: readable by all, writable by the owner (root, as the
# package's files all are) alone.
execute_process(COMMAND chmod -R u=rwX,go=rX ${root} COMMAND_ERROR_IS_FATAL ANY)
