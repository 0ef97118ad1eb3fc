# SPDX-License-Identifier: GPL-3.0-or-later
# The demo device's TCP test on the Windows build, under Wine: its Winsock
# line is a file of its own, which the Linux test never runs. In the prefix
# and with the wineserver of the Wine tests' fixture.
add_test(NAME wine.demo-device COMMAND ${CMAKE_CURRENT_LIST_DIR}/tcp-test.sh --wine $<TARGET_FILE:lintrel-demo-device>)
set_tests_properties(wine.demo-device PROPERTIES FIXTURES_REQUIRED wine LABELS wine TIMEOUT 300
                                                 ENVIRONMENT "LINTREL_WINE_DIR=${CMAKE_BINARY_DIR}/wine")
