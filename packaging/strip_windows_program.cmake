# A cpack pre-build script for the Windows zip: strips the staged program. strip writes a time
# stamp into the PE header, SOURCE_DATE_EPOCH's or else the current time; 0 leaves none, as the
# linker's --no-insert-timestamp does.
set(program "${CPACK_TEMPORARY_DIRECTORY}/kestrelon.exe")
if(NOT EXISTS "${program}")
  message(FATAL_ERROR "nothing to strip at ${program}")
endif()
# cpack itself reads SOURCE_DATE_EPOCH afterwards, for the times in the zip.
set(epoch_was_set FALSE)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch_was_set TRUE)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
endif()
set(ENV{SOURCE_DATE_EPOCH} 0)
execute_process(COMMAND "${CPACK_KESTRELON_STRIP}" "${program}" RESULT_VARIABLE status)
if(epoch_was_set)
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
else()
  unset(ENV{SOURCE_DATE_EPOCH})
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CPACK_KESTRELON_STRIP} ${program}: ${status}")
endif()
