# The headless suites run under Wine in one prefix, made for the run and
# removed after it (the fixture "wine"); Qt's and MinGW's DLLs on their path,
# and a Russian Windows' locale (code page 1251), which Wine takes from LC_ALL.
find_program(PARLINO_WINE wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
set(PARLINO_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
get_target_property(parlino_qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT parlino_qt_core_dll)
    get_target_property(parlino_qt_core_dll Qt6::Core LOCATION)
endif()
get_filename_component(parlino_qt_bin ${parlino_qt_core_dll} DIRECTORY)
set(PARLINO_WINE_DLLS "${parlino_qt_bin}:/usr/lib/gcc/${PARLINO_MINGW}/12-posix:/usr/${PARLINO_MINGW}/lib")
set(parlino_wine_environment WINEPREFIX=${PARLINO_WINE_PREFIX} PARLINO_WINE_DLLS=${PARLINO_WINE_DLLS}
    PARLINO_WINE=${PARLINO_WINE} WINEDEBUG=-all QT_QPA_PLATFORM=offscreen LC_ALL=ru_RU.UTF-8)
if(NOT PARLINO_WINE)
    message(STATUS "Wine (wine64) is not installed: the tests of the Windows build are skipped")
endif()

function(parlino_under_wine name)
    if(PARLINO_WINE)
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${parlino_wine_environment}")
    else()
        set_tests_properties(${name} PROPERTIES DISABLED ON)
    endif()
endfunction()

if(PARLINO_WINE)
    add_test(NAME wine_prefix_setup COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/prefix.sh setup ${PARLINO_WINE_PREFIX})
    add_test(NAME wine_prefix_cleanup COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/prefix.sh cleanup ${PARLINO_WINE_PREFIX})
    set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine ENVIRONMENT PARLINO_WINE=${PARLINO_WINE})
    set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT PARLINO_WINE=${PARLINO_WINE})
endif()
