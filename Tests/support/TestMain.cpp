#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // Every test run gets a fresh HOME so nothing touches the user's data.
    TestEnvironment environment;
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                       : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    return TestRegistry::instance().runAll(argc, argv);
}
