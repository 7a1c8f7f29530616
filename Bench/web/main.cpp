// The web windows' figures.
//
//   bench-web [--folders N] [--files-per-folder N]
//
// The counting walk runs on 100,000 files in 1,000 folders by default.

#include "bench_walk.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption folders(QStringLiteral("folders"), QStringLiteral("folders of the walk's tree"),
                                     QStringLiteral("N"), QStringLiteral("1000"));
    const QCommandLineOption files(QStringLiteral("files-per-folder"), QStringLiteral("files in each folder"),
                                   QStringLiteral("N"), QStringLiteral("100"));
    parser.addOptions({folders, files});
    parser.process(app);

    return benchCountingWalk(parser.value(folders).toInt(), parser.value(files).toInt());
}
