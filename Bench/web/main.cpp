// The web windows' figures: how long a page's call into the native window
// takes next to a fetch of the same server, what a large argument costs, and
// how fast the upload's counting walk is next to du.
//
//   bench-web [--folders N] [--files-per-folder N]
//
// The counting walk runs on 100,000 files in 1,000 folders by default.

#include "TestEnvironment.h"
#include "WebFigures.h"
#include "bench_walk.h"

#include <QApplication>
#include <QCommandLineParser>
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
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption folders(QStringLiteral("folders"), QStringLiteral("folders of the walk's tree"),
                                     QStringLiteral("N"), QStringLiteral("1000"));
    const QCommandLineOption files(QStringLiteral("files-per-folder"), QStringLiteral("files in each folder"),
                                   QStringLiteral("N"), QStringLiteral("100"));
    parser.addOptions({folders, files});
    parser.process(app);

    bool measured = bridgeCallFigure();
    std::fflush(stdout);
    const int walk = benchCountingWalk(parser.value(folders).toInt(), parser.value(files).toInt());
    return measured && walk == 0 ? 0 : 1;
}
