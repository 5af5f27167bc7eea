# OptionalGroups.cmake: test and benchmark groups that are built only where their dependencies
# are found.
#
# lumevra_optional_group(<result> <option> "<group>" <found> <package> [<found> <package>]...)
# sets <result> to whether every <found> (a variable, tested with if()) is true. When one is not,
# the group is left out with one message naming it and the Debian packages to install; but if
# <option> is in the cache (LUMEVRA_BUILD_TESTS given by the user; a default never goes there),
# configuring stops there, so that a test run can never silently cover less. For example:
#   lumevra_optional_group(web_tests LUMEVRA_BUILD_TESTS "tests of the web build"
#     EMCC_PROGRAM emscripten CHROMIUM_PROGRAM chromium)
#   if(web_tests) ... endif()
function(lumevra_optional_group result option group)
  set(missing "")
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs found package)
    if(NOT ${found})
      list(APPEND missing ${package})
    endif()
  endwhile()
  if(NOT missing)
    set(${result} ON PARENT_SCOPE)
    return()
  endif()
  list(REMOVE_DUPLICATES missing)
  list(JOIN missing " " packages)
  if(DEFINED CACHE{${option}})
    # Indented, the text is printed as it is, on one line, rather than wrapped.
    message(FATAL_ERROR " ${group} cannot be built: install ${packages} (asked for by ${option})")
  endif()
  message(STATUS "${group} left out: install ${packages}")
  set(${result} OFF PARENT_SCOPE)
endfunction()
