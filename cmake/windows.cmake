# What the Windows build ships: parlino.exe with what it loads beside it, in
# the install tree (scripts/windows installs it into build-windows/deploy/),
# packed by CPack as a .zip and as an NSIS installer. windeployqt does not run
# for a cross build, so the files are named here.
set(parlino_qt_modules Core Gui Widgets)
foreach(module ${parlino_qt_modules})
    install(FILES $<TARGET_FILE:Qt6::${module}> DESTINATION .)
endforeach()
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
if(TARGET Qt6::QWindowsVistaStylePlugin)
    install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)
endif()
# The MinGW runtime: the C++ library, the unwinder and POSIX threads.
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
        OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
        find_file(found_${dll} ${dll} PATHS /usr/${PARLINO_MINGW}/lib /usr/lib/gcc/${PARLINO_MINGW}/12-posix
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
        set(found ${found_${dll}})
    endif()
    install(FILES ${found} DESTINATION .)
endforeach()
# The DLLs come stripped of their symbols, as the executable is.
find_program(PARLINO_MINGW_STRIP ${PARLINO_MINGW}-strip REQUIRED)
install(CODE "file(GLOB_RECURSE dlls \"\${CMAKE_INSTALL_PREFIX}/*.dll\")
    foreach(dll \${dlls})
        execute_process(COMMAND ${PARLINO_MINGW_STRIP} --strip-unneeded \${dll})
    endforeach()")

set(CPACK_PACKAGING_INSTALL_PREFIX "")
set(CPACK_PACKAGE_FILE_NAME Parlino-${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
# A per-user installation into the user's own program folder, without asking
# for administrator rights, with a Start-menu entry that carries the icon and
# an uninstaller listed among the user's programs.
set(CPACK_PACKAGE_INSTALL_DIRECTORY Parlino)
set(CPACK_NSIS_PACKAGE_NAME Parlino)
set(CPACK_NSIS_DISPLAY_NAME Parlino)
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/resources/icons/parlino.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/resources/icons/parlino.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME parlino.exe)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_PACKAGE_EXECUTABLES parlino Parlino)
set(CPACK_NSIS_INSTALL_ROOT "$LOCALAPPDATA\\\\Programs")
set(CPACK_NSIS_DEFINES "RequestExecutionLevel user")
set(CPACK_NSIS_MODIFY_PATH OFF)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
