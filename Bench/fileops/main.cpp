#include "DropBench.h"
#include "TestEnvironment.h"

#include <QApplication>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TestEnvironment environment;
    QApplication app(argc, argv);
    benchDrop();
    return 0;
}
