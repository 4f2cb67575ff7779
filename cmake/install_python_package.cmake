# Installs the Python package where the system's python3 finds it under the
# install prefix, with a note of where the program was installed beside it,
# so that `import libcall` finds this program. Run at install time by
# `cmake --install` and cpack, with these set before:
#   LIBCALL_PACKAGE_SOURCE  the package's folder in the source tree
#   LIBCALL_PYTHON_VERSION  the system python's major.minor ("3.11")
#   LIBCALL_PYTHON_DEBIAN   whether it is Debian's, which finds packages in
#                           dist-packages folders
#   LIBCALL_PYTHON_DIR      where to install it instead (empty: as above)
#   LIBCALL_BINDIR          where the program goes, under the prefix
#   LIBCALL_NOTE            a file to write the note into before installing it
if(LIBCALL_PYTHON_DIR)
  set(directory "${LIBCALL_PYTHON_DIR}")
elseif(LIBCALL_PYTHON_DEBIAN AND CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(directory "lib/python3/dist-packages")
elseif(LIBCALL_PYTHON_DEBIAN)
  set(directory "lib/python${LIBCALL_PYTHON_VERSION}/dist-packages")
else()
  set(directory "lib/python${LIBCALL_PYTHON_VERSION}/site-packages")
endif()
if(NOT IS_ABSOLUTE "${directory}")
  set(directory "${CMAKE_INSTALL_PREFIX}/${directory}")
endif()
file(INSTALL "${LIBCALL_PACKAGE_SOURCE}" DESTINATION "${directory}"
     FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE
     PATTERN "_installed.py" EXCLUDE)
file(WRITE "${LIBCALL_NOTE}"
     "\"\"\"Where the program was installed with this package.\"\"\"\n"
     "PROGRAM = \"${CMAKE_INSTALL_PREFIX}/${LIBCALL_BINDIR}/libcall\"\n")
file(INSTALL "${LIBCALL_NOTE}" DESTINATION "${directory}/libcall")
