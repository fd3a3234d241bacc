# A cpack post-build script for the Windows zip: rewritten so that neither the builder's user
# and group ids nor the builder's time zone reach its bytes.
find_program(python3 python3 REQUIRED)
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND "${python3}" "${CMAKE_CURRENT_LIST_DIR}/normalize_zip.py" "${zip}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "normalize_zip.py ${zip}: ${status}")
  endif()
endforeach()
