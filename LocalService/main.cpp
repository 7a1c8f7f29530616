#include "DemoSeeder.h"
#include "LocalService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <csignal>
#include <cstdio>
#include <pthread.h>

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
    parser.addOptions({port, host, data, cert, key, jobs, package, publicUrl, demo});
    parser.process(app);

    if (!parser.isSet(data) || parser.isSet(cert) != parser.isSet(key)) {
        fprintf(stderr, "Usage: nimbra-local-service --port N --data DIR [--tls-cert F --tls-key F] [--update-package F] [--public-url URL] [--demo]\n");
        return 2;
    }
    ServiceOptions options;
    options.dataDir = parser.value(data);
    options.host = parser.value(host);
    options.port = quint16(parser.value(port).toUInt());
    options.tlsCertificate = parser.value(cert);
    options.tlsKey = parser.value(key);
    options.jobThreshold = parser.value(jobs).toInt();
    options.publicUrl = parser.value(publicUrl);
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
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    LocalService service(options);
    if (parser.isSet(demo))
        seedDemo(service.context());
    if (parser.isSet(package)) {
        QFile file(parser.value(package));
        if (!file.open(QIODevice::ReadOnly)) {
            fprintf(stderr, "Cannot read the update package %s\n", qPrintable(file.fileName()));
            return 2;
        }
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
    fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    service.stop();
    return 0;
}
