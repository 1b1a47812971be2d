// The dialog tests run real widgets; the platform is offscreen unless the
// environment names another (the screenshot test runs under Xvfb).
#include <gtest/gtest.h>

#include "ui/application.h"

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    bandix::Application app(argc, argv);   // the program's own, as in bandix
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
