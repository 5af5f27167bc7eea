# cpack-before.cmake: read by CPack before it builds each package.
# The Debian package is refused without the tools that compute its dependencies, rather than
# built with a Depends line that leaves the installed program unable to start. Every archive
# takes its time stamps from the last commit (or, outside git, from the changelog's last entry),
# so that two builds of the same sources are byte for byte the same.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(LUMEVRA_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT LUMEVRA_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "The Debian package needs dpkg-shlibdeps for its dependencies: install dpkg-dev")
  endif()
  find_program(LUMEVRA_FILE file)
  if(NOT LUMEVRA_FILE)
    message(FATAL_ERROR "The Debian package needs file to find what dpkg-shlibdeps must scan: install file")
  endif()
  # A cross-built package: dpkg-shlibdeps computes its dependencies from the libraries of its
  # own architecture (through multiarch), with that architecture's objdump.
  if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    set(ENV{DEB_HOST_ARCH} "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
  endif()
endif()

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
  execute_process(COMMAND git -C "${source_dir}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed)
    execute_process(COMMAND dpkg-parsechangelog -l "${CMAKE_CURRENT_LIST_DIR}/changelog" -S Timestamp
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  endif()
  if(NOT failed)
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  endif()
endif()
