# OptionalGroups.cmake: test and benchmark groups that are built only where their dependencies
# are found, and the Debian packages that a missing dependency asks for.

# lumevra_missing_packages(<result> <found> <package> [<found> <package>]...) sets <result> to
# the packages, separated by spaces, of each <found> that is not true; empty when all are.
function(lumevra_missing_packages result)
  set(missing "")
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs found package)
    if(NOT ${found})
      list(APPEND missing ${package})
    endif()
  endwhile()
  list(REMOVE_DUPLICATES missing)
  list(JOIN missing " " packages)
  set(${result} "${packages}" PARENT_SCOPE)
endfunction()

# lumevra_optional_group(<result> <option> "<group>" <found> <package> [<found> <package>]...)
# sets <result> to whether every <found> (a variable, tested with if()) is true. When one is not,
# the group is left out with one message naming it and the Debian packages to install; but if
# <option> is in the cache (LUMEVRA_BUILD_TESTS given by the user; a default never goes there),
# configuring stops there, so that a test run can never silently cover less. For example:
#   lumevra_optional_group(web_tests LUMEVRA_BUILD_TESTS "tests of the web build"
#     EMCC_PROGRAM emscripten CHROMIUM_PROGRAM chromium)
#   if(web_tests) ... endif()
function(lumevra_optional_group result option group)
  lumevra_missing_packages(packages ${ARGN})
  if(NOT packages)
    set(${result} ON PARENT_SCOPE)
    return()
  endif()
  if(DEFINED CACHE{${option}})
    # Indented, the text is printed as it is, on one line, rather than wrapped.
    message(FATAL_ERROR " ${group} cannot be built: install ${packages} (asked for by ${option})")
  endif()
  message(STATUS "${group} left out: install ${packages}")
  set(${result} OFF PARENT_SCOPE)
endfunction()
