// One run of the application's web profile, as a signed-in user's main page
// uses it: the session's cookies set for the server, the server's file
// browser page loaded until it lists the folder, then the program quits the
// way the application does, leaving behind whatever the profile writes.
//
//     web-profile-run <server> <session id> <csrf> <name listed in the root>
//
// Exits 0 once the page listed the name, 2 when it did not within its time.

#include "PageBridge.h"

#include <QApplication>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <server> <session id> <csrf> <listed name>\n", argv[0]);
        return 64;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("NimbraBox"));
    QApplication::setOrganizationName(QStringLiteral("nimbra"));
    const QUrl server(QString::fromLocal8Bit(argv[1]));
    const QString listed = QString::fromLocal8Bit(argv[4]);

    int exitCode = 2;
    {
        PageBridge bridge;
        PageBridge::setSessionCookies(server, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
        PageBridge::setServerCookie(server, QStringLiteral("language"), QStringLiteral("en"));

        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &bridge, [&] {
            bridge.page()->runJavaScript(QStringLiteral("document.body ? document.body.innerText : ''"),
                                         [&](const QVariant &text) {
                                             if (exitCode == 0 || !text.toString().contains(listed))
                                                 return;
                                             exitCode = 0;
                                             QApplication::quit();
                                         });
        });
        QTimer::singleShot(20000, &application, &QApplication::quit);
        bridge.load(server);
        poll.start(50);
        application.exec();
    }
    return exitCode;
}
