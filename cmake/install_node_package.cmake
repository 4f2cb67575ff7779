# Installs the Node.js package where Node finds a global module under the
# install prefix, with a note of where the program was installed beside it,
# so that require('libcall') finds this program: share/nodejs/libcall, where
# Debian's nodejs looks (/usr/share/nodejs), and lib/node/libcall, a link to
# it, where Node looks by its own prefix (/usr/lib/node for /usr/bin/node).
# Run at install time by `cmake --install` and cpack, with these set before:
#   LIBCALL_NODE_SOURCE  the package's folder in the source tree
#   LIBCALL_BINDIR       where the program goes, under the prefix
#   LIBCALL_NODE_NOTE    a file to write the note into before installing it
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(directory "${CMAKE_INSTALL_PREFIX}/share/nodejs/libcall")
file(INSTALL "${LIBCALL_NODE_SOURCE}/lib" "${LIBCALL_NODE_SOURCE}/examples"
     DESTINATION "${directory}" PATTERN "installed.json" EXCLUDE)
file(INSTALL "${LIBCALL_NODE_SOURCE}/package.json" "${LIBCALL_NODE_SOURCE}/index.mjs"
     "${LIBCALL_NODE_SOURCE}/index.d.ts" "${LIBCALL_NODE_SOURCE}/README.md"
     DESTINATION "${directory}")
file(WRITE "${LIBCALL_NODE_NOTE}"
     "{\"program\": \"${CMAKE_INSTALL_PREFIX}/${LIBCALL_BINDIR}/libcall\"}\n")
file(INSTALL "${LIBCALL_NODE_NOTE}" DESTINATION "${directory}/lib")
file(MAKE_DIRECTORY "${prefix}/lib/node")
message(STATUS "Installing: ${prefix}/lib/node/libcall")
file(REMOVE "${prefix}/lib/node/libcall")
file(CREATE_LINK "../../share/nodejs/libcall" "${prefix}/lib/node/libcall" SYMBOLIC)
