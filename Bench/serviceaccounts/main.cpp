// The local service's costs that grow with what a client sends: a hash query
// of many unknown blocks, and a listing answered while other clients sign in
// (the password derivation must not hold up everyone else).
//
//     bench-serviceaccounts

#include "BenchTiming.h"
#include "LocalServiceHarness.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// The labels and goal lines printed in main spell out 20000 and 16, so a change to UnknownHashes
// or SigningIn has to be made there too.
constexpr int UnknownHashes = 20000;
constexpr int SigningIn = 16;
constexpr int Listings = 200;

// Both strings stay empty when a sign-in fails; main tests the token alone. The cookie is a ready
// Cookie header value, while the token goes into the S query parameter.
struct Signed
{
    std::string cookie;
    std::string token;
};

// Takes the session id from the JSON body but the token from the Set-Cookie header.
Signed signIn(httplib::Client &http, const char *slug)
{
    const auto result = http.Post("/v2/user/login", std::string("user_slug=") + slug + "&password=secret",
                                  "application/x-www-form-urlencoded");
    if (!result || result->status != 200)
        return {};
    const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object();
    const QString cookie = QString::fromStdString(result->get_header_value("Set-Cookie"));
    // The token is cut out in two steps: the text before the first ';', then all that follows the
    // first '='. From "a=b=c; Path=/" this leaves "b=c", so a value that itself holds '='
    // survives.
    return Signed{"X-NIMBRA-SESS-ID=" + answer.value(QStringLiteral("X-NIMBRA-SESS-ID")).toString().toStdString() + ";",
                  cookie.section(QLatin1Char(';'), 0, 0).section(QLatin1Char('='), 1).toStdString()};
}

double hashQuerySeconds(httplib::Client &http, const Signed &session)
{
    QByteArray form;
    for (int i = 0; i < UnknownHashes; ++i) {
        const QByteArray hash = QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256).toHex();
        // Only the first field goes without '&'. Each later one adds 14 + 64 characters, so the
        // whole body is 20000 * 78 - 1 = 1,559,999 bytes.
        form += (i ? "&hashes%5B%5D=" : "hashes%5B%5D=") + hash;
    }
    // The form is built before this call, which keeps the hashing out of the repeated request.
    return bestSeconds([&] {
        const auto result = http.Post("/v2/commit_chunked_upload/commit/databox?S=" + session.token,
                                      {{"Cookie", session.cookie}}, form.toStdString(), "application/x-www-form-urlencoded");
        return result && result->status == 200;
    });
}

// The median time of a small listing, in milliseconds, while others sign in
// (or with nobody signing in when signers is 0).
double listingMillis(const QString &baseUrl, const Signed &session, int signers)
{
    // The signers hold this flag and baseUrl by reference, so they must be joined before the
    // function returns.
    std::atomic<bool> running{true};
    std::vector<std::thread> threads;
    for (int i = 0; i < signers; ++i) {
        threads.emplace_back([&] {
            // A client per thread lets the sign-ins overlap instead of queueing on one connection.
            httplib::Client http(baseUrl.toStdString());
            while (running)
                signIn(http, "signer");
        });
    }
    httplib::Client http(baseUrl.toStdString());
    std::vector<double> times;
    for (int i = 0; i < Listings; ++i) {
        QElapsedTimer timer;
        timer.start();
        const auto result = http.Get("/v2/metadata/databox/?list=true&limit=100&S=" + session.token, {{"Cookie", session.cookie}});
        // Leaves the loop rather than the function, so the signers are still stopped and joined;
        // the short count then gives -1.
        if (!result || result->status != 200)
            break;
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    running = false;
    for (std::thread &thread : threads)
        thread.join();
    if (times.size() != size_t(Listings))
        return -1;
    // Only the middle element needs its sorted place: index 100 of 200, the upper of the two
    // middle values.
    std::nth_element(times.begin(), times.begin() + Listings / 2, times.end());
    return times[Listings / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    LocalServiceHarness service;
    if (!service.isRunning())
        return 1;
    service.addUser(QStringLiteral("bench"), QStringLiteral("secret"));
    service.addUser(QStringLiteral("signer"), QStringLiteral("secret"));
    // Fifty files stay below the listing's limit of 100.
    for (int i = 0; i < 50; ++i)
        service.putFile(QStringLiteral("bench"), QStringLiteral("self"), QStringLiteral("/file%1.txt").arg(i), QByteArray::number(i));
    httplib::Client http(service.baseUrl().toStdString());
    http.set_read_timeout(120);
    const Signed session = signIn(http, "bench");
    if (session.token.empty())
        return 1;

    const double query = hashQuerySeconds(http, session);
    const double quiet = listingMillis(service.baseUrl(), session, 0);
    const double busy = listingMillis(service.baseUrl(), session, SigningIn);

    std::printf("%-46s %10s\n", "measure", "value");
    std::printf("%-46s %10.3f\n", "hash query, 20000 unknown blocks (s)", query);
    std::printf("%-46s %10.2f\n", "listing median, nobody signing in (ms)", quiet);
    std::printf("%-46s %10.2f\n", "listing median, 16 clients signing in (ms)", busy);
    // The check against 0 keeps a failed run's negative figure from passing as met.
    std::printf("goal hash query 20000 unknown: %.3f s (target <= 1.0) %s\n", query, query >= 0 && query <= 1.0 ? "met" : "short");
    std::printf("goal listing while 16 sign in: %.2f ms (target <= 10) %s\n", busy, busy >= 0 && busy <= 10 ? "met" : "short");
    // A missed goal does not change the exit status; only a failed setup returns 1.
    return 0;
}
