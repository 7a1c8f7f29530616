/*
 * Runs a LocalService from the command line. The options are parsed and checked first, then the
 * stop signals are blocked, the accounts and the optional update package are put into the
 * service's context, and only after that is the service started. The main thread then sleeps until
 * SIGINT or SIGTERM arrives and stops the service. The argument checks made here return 2, a
 * service that does not start returns 1, and a stop by signal returns 0.
 */
#include "DemoSeeder.h"
#include "LocalService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QUrl>
#include <algorithm>
#include <optional>
#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace {

// One --user value taken apart. An empty code means that the account signs in with its password
// alone; parseAccount() returns no entry with an empty slug or password.
struct AccountOption
{
    QString slug;
    QString password;
    QString code;
};

// SLUG:PASSWORD[:CODE]: the slug ends at the first ":", a code follows the
// last one when there are two or more.
std::optional<AccountOption> parseAccount(const QString &text)
{
    const int first = text.indexOf(QLatin1Char(':'));
    // Covers two cases at once: -1 when there is no colon, and 0 when the slug before it is empty.
    if (first <= 0)
        return std::nullopt;
    const int last = text.lastIndexOf(QLatin1Char(':'));
    AccountOption account{text.left(first), text.mid(first + 1), QString()};
    // With "bob:a:b:123" first is 3 and last is 7, so the password is the 7 - 3 - 1 = 3 characters
    // "a:b" and the code is "123". A password with a colon in it therefore needs a code after it:
    // "bob:a:b" reads as password "a" and code "b".
    if (last > first) {
        account.password = text.mid(first + 1, last - first - 1);
        account.code = text.mid(last + 1);
        // "bob:pw:" is refused instead of being taken as an account without a code.
        if (account.code.isEmpty())
            return std::nullopt;
    }
    // Checked after the split, so it catches "bob:" as well as "bob::123".
    if (account.password.isEmpty())
        return std::nullopt;
    return account;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nimbra-local-service"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A small local implementation of the service's REST interface."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."), QStringLiteral("N"), QStringLiteral("8080"));
    const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Address to listen on."), QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption data(QStringLiteral("data"), QStringLiteral("Folder for blocks and metadata."), QStringLiteral("DIR"));
    const QCommandLineOption cert(QStringLiteral("tls-cert"), QStringLiteral("PEM certificate: serve HTTPS."), QStringLiteral("FILE"));
    const QCommandLineOption key(QStringLiteral("tls-key"), QStringLiteral("PEM private key of the certificate."), QStringLiteral("FILE"));
    const QCommandLineOption jobs(QStringLiteral("job-threshold"), QStringLiteral("Batch size above which a job answers."), QStringLiteral("N"), QStringLiteral("20"));
    const QCommandLineOption package(QStringLiteral("update-package"), QStringLiteral("Serve FILE as the installer package the update manifest names."), QStringLiteral("FILE"));
    const QCommandLineOption publicUrl(QStringLiteral("public-url"), QStringLiteral("Address clients reach the service at, used in the addresses it hands out (default: the listening address)."), QStringLiteral("URL"));
    const QCommandLineOption demo(QStringLiteral("demo"), QStringLiteral("Seed the account demo/demo with sample files."));
    const QCommandLineOption user(QStringLiteral("user"),
                                  QStringLiteral("Add the account SLUG (repeatable); with CODE, sign-in also needs that one-time code."
                                                 " An account already in the data folder takes this password and code."),
                                  QStringLiteral("SLUG:PASSWORD[:CODE]"));
    const QCommandLineOption noLoginPage(QStringLiteral("no-login-page"),
                                         QStringLiteral("Answer the sign-in page with 404, as a server whose page cannot be shown."));
    parser.addOptions({port, host, data, cert, key, jobs, package, publicUrl, demo, user, noLoginPage});
    // Answers --help and unknown options itself by printing and ending the process, so the code
    // below sees known options only.
    parser.process(app);

    // The data folder has no default and must be given. Comparing the two isSet() results refuses
    // a certificate without a key and a key without a certificate.
    if (!parser.isSet(data) || parser.isSet(cert) != parser.isSet(key)) {
        fprintf(stderr, "Usage: nimbra-local-service --port N --data DIR [--tls-cert F --tls-key F] [--update-package F]"
                        " [--public-url URL] [--demo] [--no-login-page] [--user SLUG:PASSWORD[:CODE]]...\n");
        return 2;
    }
    QList<AccountOption> accounts;
    for (const QString &text : parser.values(user)) {
        const auto account = parseAccount(text);
        if (!account) {
            fprintf(stderr, "--user takes SLUG:PASSWORD or SLUG:PASSWORD:CODE, not \"%s\"\n", qPrintable(text));
            return 2;
        }
        accounts << *account;
    }
    ServiceOptions options;
    options.dataDir = parser.value(data);
    options.host = parser.value(host);
    options.port = quint16(parser.value(port).toUInt());
    options.tlsCertificate = parser.value(cert);
    options.tlsKey = parser.value(key);
    options.jobThreshold = parser.value(jobs).toInt();
    options.publicUrl = parser.value(publicUrl);
    options.loginPage = !parser.isSet(noLoginPage);
    // Strict mode reports a malformed address instead of repairing it. The host and scheme are
    // checked as well because a relative reference such as "/box" is a valid QUrl; an empty option
    // is let through and leaves the default in force.
    const QUrl publicAddress(options.publicUrl, QUrl::StrictMode);
    if (!options.publicUrl.isEmpty()
        && (!publicAddress.isValid() || publicAddress.host().isEmpty()
            || (publicAddress.scheme() != QLatin1String("http") && publicAddress.scheme() != QLatin1String("https")))) {
        fprintf(stderr, "The public URL %s is not a valid address\n", qPrintable(options.publicUrl));
        return 2;
    }

    // Every thread inherits the blocked signals; the main thread waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Has to come before the service is constructed. A thread takes over the signal mask at its
    // creation, and one with SIGTERM unblocked could receive it, which by default ends the process
    // without service.stop().
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    LocalService service(options);
    if (parser.isSet(demo))
        seedDemo(service.context());
    for (const AccountOption &account : std::as_const(accounts)) {
        QJsonObject fields;
        if (!account.code.isEmpty())
            fields = QJsonObject{{QStringLiteral("second_auth"), true}, {QStringLiteral("otp"), account.code}};
        AccountStore &store = service.context().accounts;
        const auto added = store.addUser(account.slug, account.password, fields);
        if (added.ok())
            continue;
        // An account kept in the data folder takes the password and code of
        // this run: what the command line says is what signs in.
        const auto existing = added.failure().status == 409 ? store.findForLogin(account.slug) : std::nullopt;
        // Reached for a failure other than 409, and for a 409 whose slug the lookup does not find.
        // The account is reported and skipped; the others and the service itself go on.
        if (!existing) {
            fprintf(stderr, "Account %s: %s\n", qPrintable(account.slug), qPrintable(added.failure().message));
            continue;
        }
        store.setPassword(existing->id, account.password);
        // Passed on also when this run gave no code, so the store hears of that too.
        store.setSecondFactor(existing->id, account.code);
    }
    if (parser.isSet(package)) {
        QFile file(parser.value(package));
        if (!file.open(QIODevice::ReadOnly)) {
            fprintf(stderr, "Cannot read the update package %s\n", qPrintable(file.fileName()));
            return 2;
        }
        // The package is held in memory as a whole, under its bare file name without the folder.
        service.context().setUpdatePackage(QFileInfo(file.fileName()).fileName(), file.readAll());
    }
    QString error;
    if (!service.start(&error)) {
        fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    printf("Listening on %s (data in %s)\n", qPrintable(service.baseUrl()), qPrintable(options.dataDir));
    if (parser.isSet(demo))
        printf("Sign in with user \"demo\" and password \"demo\": set the client's server host to %s\n", qPrintable(service.baseUrl()));
    if (std::any_of(accounts.cbegin(), accounts.cend(), [](const AccountOption &a) { return !a.code.isEmpty(); }))
        printf("Second factor: type the one-time code, or confirm a waiting sign-in at %s/tfa/confirm\n", qPrintable(service.baseUrl()));
    // Output into a pipe or file is buffered in blocks, so without the flush a script waiting for
    // the "Listening on" line would see nothing while the thread sleeps below.
    fflush(stdout);

    int received = 0;
    // Takes a blocked signal once it is pending, so a Ctrl-C during start-up is not lost but ends
    // the wait at once.
    sigwait(&stopSignals, &received);
    service.stop();
    return 0;
}
