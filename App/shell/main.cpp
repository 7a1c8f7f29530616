#include "AppDelegate.h"
#include "CoreProcess.h"
#include "MessageBoxPresenter.h"
#include "NBLog.h"
#include "NDConfig.h"
#include "NDUtilText.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

namespace {

// Exit codes besides 0.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void printError(const QString &text)
{
    QTextStream(stderr) << QCoreApplication::applicationName() << ": " << text << Qt::endl;
}

bool isServerAddress(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

// Stores the server address as the settings' host page stores it.
bool saveServerHost(const QString &host)
{
    std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    if (!config)
        return false;
    config->setServerHost(host);
    return NDConfig::saveConfigInfo(*config);
}

} // namespace

int main(int argc, char *argv[])
{
    // Logging comes first so that everything after it, the application's
    // construction included, can be traced; to the console only until this
    // process holds the instance lock: the log files are the instance's.
    NBLog::setUp({.files = false});
    CoreProcess::setUpAllocator();

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("NimbraBox"));
    QApplication::setOrganizationName(QStringLiteral("nimbra"));
    QApplication::setApplicationVersion(QStringLiteral(NIMBRA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("NimbraBox"));
    const QString iconPath = NDUtil::pathForResource(QStringLiteral("icons/NimbraBox.svg"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("nimbrabox"), QIcon(iconPath)));
    // The program lives in the tray: closing its last window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The NimbraBox desktop client."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption serverHost(QStringLiteral("server-host"),
                                        QStringLiteral("Saves <url> (http or https) as the server address."),
                                        QStringLiteral("url"));
    parser.addOption(serverHost);
    parser.process(application);
    if (parser.isSet(serverHost)) {
        const QString host = parser.value(serverHost);
        if (!isServerAddress(host)) {
            printError(QStringLiteral("--server-host needs an http or https address, not \"%1\"").arg(host));
            return kExitUsage;
        }
        if (!saveServerHost(host)) {
            printError(QStringLiteral("the server address could not be saved in %1").arg(NDConfig::configFilePath()));
            return kExitFailure;
        }
    }

    // Installed before anything can announce that the program is up: a
    // signal that comes early waits in the pipe until the loop runs.
    TerminationSignals termination;

    // Everything below touches the data folder as its only user: the launch
    // empties the temporary folder that a running instance may be using.
    SingleInstance instance(NDUtil::dataFolderPath());
    switch (instance.claim()) {
    case SingleInstance::Claim::Primary:
        NBLog::setUp({});
        NBLogInfo(QStringLiteral("instance lock held: %1").arg(instance.lockFilePath()));
        break;
    case SingleInstance::Claim::HandedOver:
        NBLogInfo(QStringLiteral("another instance is running; it was asked to show itself"));
        NBLog::flush();
        return 0;
    case SingleInstance::Claim::Unanswered:
    case SingleInstance::Claim::Failed:
        printError(instance.errorString());
        NBLogError(instance.errorString());
        NBLog::flush();
        return kExitFailure;
    }

    MessageBoxPresenter::install();

    AppDelegate delegate;
    QObject::connect(&instance, &SingleInstance::activateRequested, &delegate, &AppDelegate::activate);
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &delegate, [&delegate](int number) {
        NBLogInfo(QStringLiteral("quitting on signal %1").arg(number));
        delegate.terminateWithoutAsking();
        // Ends every running loop, a question's included; a signal that came
        // while the launch ran a loop of its own also ends the main loop,
        // which has not begun yet and would otherwise forget the request.
        QCoreApplication::exit(0);
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                     [&delegate] { delegate.applicationWillTerminate(); });
    delegate.applicationDidFinishLaunching();
    const int result = QApplication::exec();
    NBLog::flush();
    return result;
}
