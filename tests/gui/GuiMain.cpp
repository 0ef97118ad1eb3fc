// SPDX-License-Identifier: GPL-3.0-or-later
// Window tests run on Qt's offscreen platform inside the program's own application object.
#include "terminal/window/Application.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    lintrel::terminal::TApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
