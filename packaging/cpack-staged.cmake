# cpack-staged.cmake: run by CPack on the staged files, before it archives them.
# Directories made under a strict umask would be packaged unreadable; every directory is made
# 0755 and every file 0644, or 0755 where it is executable, whatever the umask.
execute_process(COMMAND chmod -R u=rwX,go=rX "${CPACK_TEMPORARY_INSTALL_DIRECTORY}"
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "Could not set the modes of the staged files")
endif()
