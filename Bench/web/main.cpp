// The web windows' figures: how long a page's call into the native window
// takes next to a fetch of the same server, and what a large argument costs.

#include "TestEnvironment.h"
#include "WebFigures.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    // Nothing of the user's: a fresh HOME for the configuration and the web profile.
    TestEnvironment environment;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    QApplication app(argc, argv);

    bool measured = true;
    measured = bridgeCallFigure() && measured;
    std::fflush(stdout);
    return measured ? 0 : 1;
}
