# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows tests under Wine, from a cross build on Linux: one prefix for
# the run, one wineserver kept alive for all of it, and a Linux pty as COM5
# for the native backend's tests, served by lintrel-pty-peer from a Linux
# build (LINTREL_PTY_PEER). All labelled "wine".
set(LINTREL_PTY_PEER "" CACHE FILEPATH "lintrel-pty-peer from a Linux build, the far end of COM5")
set(wine_dir ${CMAKE_BINARY_DIR}/wine)
set(fixture ${CMAKE_CURRENT_SOURCE_DIR}/wine/fixture.sh)
set(wine_environment "LINTREL_WINE_DIR=${wine_dir}")

add_test(NAME wine.setup COMMAND ${fixture} setup ${LINTREL_PTY_PEER})
set_tests_properties(wine.setup PROPERTIES FIXTURES_SETUP wine LABELS wine TIMEOUT 180
                                           ENVIRONMENT "${wine_environment}")
add_test(NAME wine.cleanup COMMAND ${fixture} cleanup)
set_tests_properties(wine.cleanup PROPERTIES FIXTURES_CLEANUP wine LABELS wine ENVIRONMENT "${wine_environment}")
foreach(target engine_tests terminal_tests win32_tests)
    add_test(NAME wine.${target} COMMAND ${fixture} run $<TARGET_FILE:${target}>)
    set_tests_properties(wine.${target} PROPERTIES FIXTURES_REQUIRED wine LABELS wine TIMEOUT 300
                                                   ENVIRONMENT "${wine_environment}")
endforeach()
