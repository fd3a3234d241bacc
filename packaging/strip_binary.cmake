# A cpack pre-build script: strips the staged binary as dh_strip does, symbols and the .comment
# and .note sections, which a plain strip leaves in.
set(binary "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/kestrelon")
if(NOT EXISTS "${binary}")
  message(FATAL_ERROR "nothing to strip at ${binary}")
endif()
execute_process(
  COMMAND "${CPACK_KESTRELON_STRIP}" --remove-section=.comment --remove-section=.note
          --strip-unneeded "${binary}"
  COMMAND_ERROR_IS_FATAL ANY)
