# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows tests under Wine, from a cross build on Linux: one prefix for
# the run, one wineserver kept alive for all of it, an X server (Xvfb) for
# the window, and a Linux pty as COM5 for the native backend's tests, the
# window's and the console program's, served by lintrel-pty-peer from a
# Linux build (LINTREL_PTY_PEER).
# All labelled "wine".
set(LINTREL_PTY_PEER "" CACHE FILEPATH "lintrel-pty-peer from a Linux build, the far end of COM5")
set(wine_dir ${CMAKE_BINARY_DIR}/wine)
set(fixture ${CMAKE_CURRENT_SOURCE_DIR}/wine/fixture.sh)
set(wine_environment "LINTREL_WINE_DIR=${wine_dir}")

add_test(NAME wine.setup COMMAND ${fixture} setup ${LINTREL_PTY_PEER})
set_tests_properties(wine.setup PROPERTIES FIXTURES_SETUP wine LABELS wine TIMEOUT 180
                                           ENVIRONMENT "${wine_environment}")
add_test(NAME wine.cleanup COMMAND ${fixture} cleanup)
set_tests_properties(wine.cleanup PROPERTIES FIXTURES_CLEANUP wine LABELS wine ENVIRONMENT "${wine_environment}")
foreach(target engine_tests terminal_tests cli_tests win32_tests)
    add_test(NAME wine.${target} COMMAND ${fixture} run $<TARGET_FILE:${target}>)
    set_tests_properties(wine.${target} PROPERTIES FIXTURES_REQUIRED wine LABELS wine TIMEOUT 300
                                                   ENVIRONMENT "${wine_environment}")
endforeach()
# The console program, its exit statuses, and a script on COM5.
add_test(NAME wine.cli COMMAND ${fixture} run ${CMAKE_CURRENT_SOURCE_DIR}/wine/cli.sh $<TARGET_FILE:lintrel-cli>)
set_tests_properties(wine.cli PROPERTIES FIXTURES_REQUIRED wine LABELS wine TIMEOUT 300
                                         ENVIRONMENT "${wine_environment}")
if(LINTREL_GUI)
    # The window on Qt's offscreen platform. Wine passes QT_* on to a program only as WINEQT_*;
    # on Windows that platform reads its fonts from one folder: Carlito and Caladea, the
    # stand-ins the window asks for.
    set(gui_environment ${wine_environment} QT_QPA_PLATFORM=offscreen WINEQT_QPA_PLATFORM=offscreen
                        WINEQT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/crosextra)
    set(gui_left_out
        # /dev/null, the file it opens to meet one that is no serial port, is Linux's.
        Window.BadBaudTextAndMissingPortShowTheirBoxesAndStayClosed
        # Both expect the system's error texts as Linux words them; Wine says "Disk full", "Path not found".
        Session.AutoSaveFollowsTheLastSavedLogAndStopsOnceOnAWriteError
        Session.AStatusTooLongForItsPlaceShowsItsStartAndKeepsTheWholeInTheTooltip)
    list(JOIN gui_left_out : gui_filter)
    add_test(NAME wine.gui_tests COMMAND ${fixture} run $<TARGET_FILE:gui_tests> --gtest_filter=-${gui_filter})
    set_tests_properties(wine.gui_tests PROPERTIES FIXTURES_REQUIRED wine LABELS wine TIMEOUT 300
                                                   ENVIRONMENT "${gui_environment}")
endif()
if(TARGET lintrel)
    # The real window on the fixture's X server, on COM5.
    add_test(NAME wine.window COMMAND ${fixture} run ${CMAKE_CURRENT_SOURCE_DIR}/wine/window.sh $<TARGET_FILE:lintrel>)
    set_tests_properties(wine.window PROPERTIES FIXTURES_REQUIRED wine LABELS wine TIMEOUT 300
                                                ENVIRONMENT "${wine_environment}")
    # The zip and the installer, made by tools/package-windows.sh.
    set(package ${CMAKE_BINARY_DIR}/package)
    add_test(NAME wine.package COMMAND ${fixture} run ${CMAKE_CURRENT_SOURCE_DIR}/wine/package.sh ${package})
    set_tests_properties(wine.package PROPERTIES FIXTURES_REQUIRED wine LABELS wine TIMEOUT 300
                                                 ENVIRONMENT "${wine_environment}"
                                                 REQUIRED_FILES ${package}/Lintrel-${PROJECT_VERSION}-setup.exe)
endif()
