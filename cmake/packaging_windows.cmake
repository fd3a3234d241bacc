# The Windows zip: the program, its READMEs and its licence in one folder, nothing to install.
#   cmake --build build-win --target package
# writes build-win/kestrelon-<version>-windows-x64.zip, the program stripped.
set(CPACK_PACKAGE_VENDOR "The Kestrelon developers")
set(KESTRELON_DESCRIPTION "Kestrelon, a text-mode clock speed estimate")
set(windows_dir ${CMAKE_BINARY_DIR}/packaging)

# The version resource (file and product version from project(), the copyright line from
# LICENSE) and the manifest (Windows 10 and 11, asInvoker), compiled by windres into the program.
include(${PROJECT_SOURCE_DIR}/cmake/licence.cmake)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/kestrelon.manifest.in
               ${windows_dir}/kestrelon.manifest @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/kestrelon.rc.in
               ${windows_dir}/kestrelon.rc @ONLY)
target_sources(kestrelon PRIVATE ${windows_dir}/kestrelon.rc)
set_source_files_properties(${windows_dir}/kestrelon.rc PROPERTIES
                            OBJECT_DEPENDS ${windows_dir}/kestrelon.manifest)

# The README for Windows users, with Windows' line ends.
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in ${windows_dir}/README.txt
               @ONLY NEWLINE_STYLE CRLF)

install(TARGETS kestrelon RUNTIME DESTINATION . COMPONENT program)
install(FILES ${windows_dir}/README.txt README.md LICENSE DESTINATION . COMPONENT program)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(zip_name ${PROJECT_NAME}-${PROJECT_VERSION}-windows-x64)
set(CPACK_PACKAGE_FILE_NAME ${zip_name})
set(CPACK_KESTRELON_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/strip_windows_program.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/normalize_windows_zip.cmake)
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)
