#pragma once

#include "FaultInjector.h"
#include "RequestRecorder.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

class LocalService;

// The local service inside a test process: listens on 127.0.0.1 at a free
// port with a temporary data folder, answers on its own threads (so a test
// may run a Qt event loop on the main thread while it talks to it), records
// every request and can be told to misbehave.
//
//     LocalServiceHarness service;                 // started; QVERIFY(service.isRunning())
//     service.addUser("alice", "secret");
//     client.setHost(service.baseUrl());           // "http://127.0.0.1:PORT"
//     service.addFault("/v2/dl_router/databox", {.cutAfter = 0, .times = 2});
//     ... QCOMPARE(service.requests("/v2/user/login").size(), 1);
//
// Spaces are "ent" (shared by every user), "self", "share_out", "share_in";
// paths begin with "/".
class LocalServiceHarness
{
public:
    struct Options
    {
        bool tls = false;          // HTTPS with a fresh self-signed certificate (certificatePath())
        int jobThreshold = 20;     // batch requests with more items answer with a job
        int deltaPageSize = 500;   // change-feed entries per page
    };

    LocalServiceHarness();
    explicit LocalServiceHarness(const Options &options);
    ~LocalServiceHarness();
    LocalServiceHarness(const LocalServiceHarness &) = delete;
    LocalServiceHarness &operator=(const LocalServiceHarness &) = delete;

    bool isRunning() const;
    QString baseUrl() const;            // "http://127.0.0.1:PORT" (https with tls), no trailing "/"
    quint16 port() const;
    QString dataDir() const;
    QString certificatePath() const;    // PEM, only with tls
    // Stops the service and starts a new one on the same port and data folder
    // (sessions and content survive; the recorder and the faults start empty).
    bool restart();

    // Accounts. fields may set "user_name", "email", "mobile", "quota", "role",
    // "second_auth" (bool: sign-in then needs the one-time code "otp", here "123456" unless set).
    qint64 addUser(const QString &slug, const QString &password, const QJsonObject &fields = {});
    // Confirms a second-factor push as the user's phone would: the sign-in
    // challenge (login answer "X-NIMBRA-TFA-ID") of its own user, or a QR code
    // ("sid") scanned by slug's user (no slug: by whoever scanned it with
    // scanQrCode). False when the challenge is not alive.
    bool confirmSecondFactor(const QString &challengeId, const QString &slug = QString());
    // Reads a QR code ("sid") with slug's phone: the state answers
    // "qrcodesuccess" until confirmSecondFactor(sid) confirms the sign-in.
    // False when the code is not alive or another user scanned it.
    bool scanQrCode(const QString &sid, const QString &slug);
    // How long a second-factor challenge lives (default 300 s); 0 lets every one expire at once.
    void setSecondFactorLifetime(int seconds);
    struct SignIn
    {
        QString sessionId;   // value of the cookie "X-NIMBRA-SESS-ID"
        QString csrf;        // value of the query parameter "S"
        qint64 userId = 0;
    };
    SignIn signIn(const QString &slug);  // a session made directly, without HTTP
    // Ends every session: calls with an old session id answer the "Invalid session" error.
    void expireSessions();
    void setQuota(const QString &slug, qint64 bytes);

    // Content, made or read directly (no HTTP). Entries are the JSON the service sends.
    QJsonObject makeFolder(const QString &slug, const QString &space, const QString &path);
    QJsonObject putFile(const QString &slug, const QString &space, const QString &path, const QByteArray &content);
    QJsonObject entry(const QString &slug, const QString &space, const QString &path);  // empty when absent
    std::optional<QByteArray> fileContent(const QString &slug, const QString &space, const QString &path);
    bool hasBlock(const QString &sha256Hex) const;
    // Changes made as that user would make them elsewhere (the change feed
    // reports them); false when the path is not there or the change fails.
    bool removeItem(const QString &slug, const QString &space, const QString &path);
    bool moveItem(const QString &slug, const QString &space, const QString &from, const QString &to);
    void setAccessMode(const QString &slug, const QString &space, const QString &path, int mode);
    // Sets an item's flags as the listing shows them, any of "is_team",
    // "is_shared", "has_docs_lock" (bool), "dir_type" (number),
    // "access_restriction" (bool) and "desc" (text, carried by the item's
    // entries and its versions' entries); flags not given keep what the
    // place says ("is_team" false). False when the item is not there.
    bool setItemFlags(const QString &slug, const QString &space, const QString &path, const QJsonObject &flags);
    // Marks a file as being co-edited in the browser's document editor (or no longer).
    void setCoEdited(const QString &slug, const QString &space, const QString &path, bool coEdited = true);

    // Request recorder (oldest first). pathPrefix matches the raw or the decoded path.
    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requests(const QString &pathPrefix) const;
    void clearRequests();

    // Failure injection for requests whose path begins with pathPrefix (raw or decoded),
    // e.g. "/v2/dl_router/databox". See Fault for what it can do; faults apply in the order added.
    void addFault(const QString &pathPrefix, const Fault &fault);
    void clearFaults();

    void setJobThreshold(int items);
    // How long a job waits after each of its items (default 0).
    void setJobStepPause(int milliseconds);
    // Holds every job before its next item until released.
    void setJobsHeld(bool held);
    void setDeltaPageSize(int entries);
    // Keys of the update manifest property list (default {"bundleVersion": "1"}).
    void setUpdateManifest(const QJsonObject &keys);
    // The installer package served under updatePackageUrl(); the manifest names
    // it in "url" and its digest in "sha256" unless its keys set those. An
    // empty name removes it.
    void setUpdatePackage(const QString &name, const QByteArray &content);
    QString updatePackageUrl() const;   // empty without a package

    // A page served without a session at testPageUrl(path), e.g. one that
    // drives a window's page commands as the server's page would; an empty
    // html removes it.
    void setTestPage(const QString &path, const QByteArray &html);
    QString testPageUrl(const QString &path) const;

    LocalService &service();

private:
    void startService();
    qint64 userId(const QString &slug);

    Options m_options;
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    std::unique_ptr<LocalService> m_service;
};
