# What the Windows build ships: parlino.exe with what it loads beside it, in
# the install tree (scripts/windows installs it into build-windows/deploy/),
# packed as a .zip and an installer. windeployqt does not run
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

# cpack -G ZIP packs the same folder; the installer is resources/parlino.nsi,
# which scripts/windows builds with makensis from the installed folder.
set(CPACK_PACKAGING_INSTALL_PREFIX "")
set(CPACK_PACKAGE_FILE_NAME Parlino-${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
