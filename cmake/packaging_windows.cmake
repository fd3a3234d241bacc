# The Windows zip: the program, its README and its licence in one folder, nothing to install.
#   cmake --build build-win --target package
# writes build-win/kestrelon-<version>-windows-x64.zip, the program stripped.
install(TARGETS kestrelon RUNTIME DESTINATION . COMPONENT program)
install(FILES README.md LICENSE DESTINATION . COMPONENT program)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Kestrelon developers")
set(zip_name ${PROJECT_NAME}-${PROJECT_VERSION}-windows-x64)
set(CPACK_PACKAGE_FILE_NAME ${zip_name})
set(CPACK_KESTRELON_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/strip_windows_program.cmake)
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)
