/*
 * Runs a LocalService inside the test process over a temporary folder and reaches into its context
 * directly, so that a test can prepare and inspect state without HTTP. Both constructors and
 * restart() go through startService(), which builds the service from the harness's options, folder
 * and port. The content methods share one path: find the user, normalize the path, check the
 * space, then act on the tree at the place spaceFor() gives. If one of these checks fails they
 * return an empty or false result, or simply return, before touching the tree. Nearly every method
 * uses the service object, which exists from construction on; whether it listens is for
 * isRunning() to tell.
 */
#include "LocalServiceHarness.h"

#include "EntryWriter.h"
#include "LocalService.h"
#include "SelfSignedCertificate.h"

#include <QDir>
#include <QUrl>

LocalServiceHarness::LocalServiceHarness()
    : LocalServiceHarness(Options{})
{
}

LocalServiceHarness::LocalServiceHarness(const Options &options)
    : m_options(options)
{
    // Written before the service starts, since startService() hands over both file paths. It
    // happens only here, so a restart keeps the certificate a client may already trust.
    if (m_options.tls)
        writeSelfSignedCertificate(certificatePath(), m_dir.filePath(QStringLiteral("tls-key.pem")));
    startService();
}

// Defaulted here and not in the header, where LocalService is only declared: unique_ptr needs the
// full type to delete it. As the last member, the service goes before the temporary folder it
// works in.
LocalServiceHarness::~LocalServiceHarness() = default;

void LocalServiceHarness::startService()
{
    ServiceOptions options;
    options.dataDir = m_dir.filePath(QStringLiteral("data"));
    // Zero on the first start, which leaves the choice of a free port to the service; later starts
    // ask for the port kept below.
    options.port = m_port;
    options.jobThreshold = m_options.jobThreshold;
    options.deltaPageSize = m_options.deltaPageSize;
    options.recordRequests = true;
    options.threads = 16;
    if (m_options.tls) {
        options.tlsCertificate = certificatePath();
        options.tlsKey = m_dir.filePath(QStringLiteral("tls-key.pem"));
    }
    m_service = std::make_unique<LocalService>(options);
    // The port is kept only after a successful start, so a failed one leaves the former number for
    // the next attempt.
    if (m_service->start())
        m_port = m_service->port();
}

bool LocalServiceHarness::isRunning() const
{
    return m_service && m_service->isRunning();
}

QString LocalServiceHarness::baseUrl() const
{
    return m_service->baseUrl();
}

quint16 LocalServiceHarness::port() const
{
    return m_port;
}

QString LocalServiceHarness::dataDir() const
{
    return m_dir.filePath(QStringLiteral("data"));
}

QString LocalServiceHarness::certificatePath() const
{
    return m_options.tls ? m_dir.filePath(QStringLiteral("tls-certificate.pem")) : QString();
}

bool LocalServiceHarness::restart()
{
    // Read from the running service, because setJobThreshold() and setDeltaPageSize() change its
    // context and not m_options. Both values must be copied before the reset below destroys that
    // context.
    const int jobThreshold = m_service->context().jobThreshold;
    const int pageSize = m_service->context().deltaPageSize;
    // The old service has to be gone before the new one is made, as both use the same port and
    // data folder.
    m_service.reset();
    m_options.jobThreshold = jobThreshold;
    m_options.deltaPageSize = pageSize;
    startService();
    return isRunning();
}

LocalService &LocalServiceHarness::service()
{
    return *m_service;
}

qint64 LocalServiceHarness::addUser(const QString &slug, const QString &password, const QJsonObject &fields)
{
    QJsonObject all = fields;
    // Fills in the code only when the key is absent: an "otp" the test gives is kept, even an
    // empty one.
    if (all.value(QStringLiteral("second_auth")).toBool() && !all.contains(QStringLiteral("otp")))
        all.insert(QStringLiteral("otp"), QStringLiteral("123456"));
    auto user = m_service->context().accounts.addUser(slug, password, all);
    // Zero stands for "no user" here as in userId(), and the callers that check an id rely on it.
    return user.ok() ? user.value().id : 0;
}

bool LocalServiceHarness::confirmSecondFactor(const QString &challengeId, const QString &slug)
{
    // An id of 0 tells confirmChallenge() that no user was named. A slug that is given but unknown
    // would also give 0, so it is turned away here and not mistaken for an omitted one.
    const qint64 id = slug.isEmpty() ? 0 : userId(slug);
    if (!slug.isEmpty() && id == 0)
        return false;
    return m_service->context().accounts.confirmChallenge(challengeId, id);
}

bool LocalServiceHarness::scanQrCode(const QString &sid, const QString &slug)
{
    const qint64 id = userId(slug);
    return id != 0 && m_service->context().accounts.scanQrCode(sid, id);
}

void LocalServiceHarness::setSecondFactorLifetime(int seconds)
{
    m_service->context().accounts.setChallengeSeconds(seconds);
}

qint64 LocalServiceHarness::userId(const QString &slug)
{
    const auto user = m_service->context().accounts.findForLogin(slug);
    return user ? user->id : 0;
}

LocalServiceHarness::SignIn LocalServiceHarness::signIn(const QString &slug)
{
    // An unknown slug gives a default SignIn: empty strings and user id 0.
    const qint64 id = userId(slug);
    if (id == 0)
        return {};
    const Session session = m_service->context().accounts.openSession(id);
    return SignIn{session.sid, session.csrf, id};
}

void LocalServiceHarness::expireSessions()
{
    m_service->context().accounts.closeAllSessions();
}

void LocalServiceHarness::setQuota(const QString &slug, qint64 bytes)
{
    m_service->context().accounts.setQuota(userId(slug), bytes);
}

namespace {

// The shared space belongs to owner 0, the others to the user: for user 7, "ent" gives {0, "ent"}
// and "self" gives {7, "self"}. The name is not checked here, so callers test it with
// FileTree::isSpace() first.
SpaceRef spaceFor(const QString &space, qint64 user)
{
    return SpaceRef{space == QLatin1String("ent") ? 0 : user, space};
}

} // namespace

// An empty object means either a refused argument or a folder the tree would not make. On success
// the entry is written for this user by EntryWriter, as in putFile() and entry().
QJsonObject LocalServiceHarness::makeFolder(const QString &slug, const QString &space, const QString &path)
{
    ServiceContext &context = m_service->context();
    const auto user = context.accounts.findForLogin(slug);
    const auto normal = FileTree::normalizePath(path);
    if (!user || !normal || !FileTree::isSpace(space))
        return {};
    auto folder = context.tree.makeFolder(spaceFor(space, user->id), *normal, user->id);
    return folder.ok() ? EntryWriter(context, *user).entry(folder.value()) : QJsonObject();
}

QJsonObject LocalServiceHarness::putFile(const QString &slug, const QString &space, const QString &path,
                                         const QByteArray &content)
{
    ServiceContext &context = m_service->context();
    const auto user = context.accounts.findForLogin(slug);
    const auto normal = FileTree::normalizePath(path);
    if (!user || !normal || !FileTree::isSpace(space))
        return {};
    auto file = context.storeContent(spaceFor(space, user->id), *normal, user->id, content);
    return file.ok() ? EntryWriter(context, *user).entry(file.value()) : QJsonObject();
}

bool LocalServiceHarness::removeItem(const QString &slug, const QString &space, const QString &path)
{
    ServiceContext &context = m_service->context();
    const auto user = context.accounts.findForLogin(slug);
    const auto normal = FileTree::normalizePath(path);
    if (!user || !normal || !FileTree::isSpace(space))
        return false;
    // The id goes in twice with different meanings: inside the SpaceRef as the owner, which is 0
    // for "ent", and on its own as the user who makes the change.
    return context.tree.remove(spaceFor(space, user->id), *normal, user->id).ok();
}

bool LocalServiceHarness::moveItem(const QString &slug, const QString &space, const QString &from, const QString &to)
{
    ServiceContext &context = m_service->context();
    const auto user = context.accounts.findForLogin(slug);
    const auto source = FileTree::normalizePath(from);
    const auto target = FileTree::normalizePath(to);
    if (!user || !source || !target || !FileTree::isSpace(space))
        return false;
    const auto ref = spaceFor(space, user->id);
    // One ref serves as source and target, so an item can be moved or renamed within its space but
    // not into another.
    return context.tree.move(ref, *source, ref, *target, user->id).ok();
}

QJsonObject LocalServiceHarness::entry(const QString &slug, const QString &space, const QString &path)
{
    ServiceContext &context = m_service->context();
    const auto user = context.accounts.findForLogin(slug);
    const auto normal = FileTree::normalizePath(path);
    if (!user || !normal || !FileTree::isSpace(space))
        return {};
    const auto node = context.tree.node(spaceFor(space, user->id), *normal);
    return node ? EntryWriter(context, *user).entry(*node) : QJsonObject();
}

std::optional<QByteArray> LocalServiceHarness::fileContent(const QString &slug, const QString &space, const QString &path)
{
    ServiceContext &context = m_service->context();
    const auto user = context.accounts.findForLogin(slug);
    const auto normal = FileTree::normalizePath(path);
    if (!user || !normal || !FileTree::isSpace(space))
        return std::nullopt;
    const auto node = context.tree.node(spaceFor(space, user->id), *normal);
    if (!node || node->isDir)
        return std::nullopt;
    QByteArray content;
    // Joins the block files in the order the node lists them. One block that cannot be opened
    // gives nullopt and not shortened content, while a file without blocks gives an empty array,
    // so the two stay distinct.
    for (const QString &digest : node->blocks) {
        QFile block(context.blocks.filePath(digest));
        if (!block.open(QIODevice::ReadOnly))
            return std::nullopt;
        content += block.readAll();
    }
    return content;
}

bool LocalServiceHarness::hasBlock(const QString &sha256Hex) const
{
    return m_service->context().blocks.contains(sha256Hex);
}

void LocalServiceHarness::setAccessMode(const QString &slug, const QString &space, const QString &path, int mode)
{
    ServiceContext &context = m_service->context();
    const qint64 id = userId(slug);
    const auto normal = FileTree::normalizePath(path);
    if (id == 0 || !normal || !FileTree::isSpace(space))
        return;
    // Does nothing when the item is absent, and the caller is not told; entry() can confirm
    // beforehand that it is there.
    if (const auto node = context.tree.node(spaceFor(space, id), *normal))
        context.tree.setAccessMode(node->neid, mode);
}

void LocalServiceHarness::setCoEdited(const QString &slug, const QString &space, const QString &path, bool coEdited)
{
    ServiceContext &context = m_service->context();
    const qint64 id = userId(slug);
    const auto normal = FileTree::normalizePath(path);
    if (id == 0 || !normal || !FileTree::isSpace(space))
        return;
    if (const auto node = context.tree.node(spaceFor(space, id), *normal))
        context.setDocsLock(node->neid, coEdited);
}

bool LocalServiceHarness::setItemFlags(const QString &slug, const QString &space, const QString &path,
                                       const QJsonObject &flags)
{
    ServiceContext &context = m_service->context();
    const qint64 id = userId(slug);
    const auto normal = FileTree::normalizePath(path);
    if (id == 0 || !normal || !FileTree::isSpace(space))
        return false;
    const auto node = context.tree.node(spaceFor(space, id), *normal);
    if (!node)
        return false;
    // Starts from the marks already set, because the whole set is written back below and would
    // otherwise drop those not named in flags.
    ServiceContext::ItemMarks marks = context.itemMarks(node->neid);
    // Writes only when the key is present: {"is_shared": false} sets shared to false and leaves
    // the other marks as they were. A value that is not a boolean counts as false.
    auto flag = [&flags](const char *key, std::optional<bool> &into) {
        if (flags.contains(QLatin1String(key)))
            into = flags.value(QLatin1String(key)).toBool();
    };
    flag("is_team", marks.team);
    flag("is_shared", marks.shared);
    flag("has_docs_lock", marks.docsLock);
    flag("access_restriction", marks.restricted);
    if (flags.contains(QLatin1String("dir_type")))
        marks.dirType = flags.value(QLatin1String("dir_type")).toInt();
    if (flags.contains(QLatin1String("desc")))
        marks.desc = flags.value(QLatin1String("desc")).toString();
    context.setItemMarks(node->neid, marks);
    return true;
}

QList<RecordedRequest> LocalServiceHarness::requests() const
{
    return m_service->recorder().all();
}

QList<RecordedRequest> LocalServiceHarness::requests(const QString &pathPrefix) const
{
    QList<RecordedRequest> matching;
    for (const RecordedRequest &request : m_service->recorder().all()) {
        const QString raw = QString::fromUtf8(request.path);
        // Compares both forms, so a request for "/v2/a%20b" is found by the prefix "/v2/a%20" and
        // by "/v2/a b". One that matches both ways is listed once.
        if (raw.startsWith(pathPrefix) || QString::fromUtf8(QByteArray::fromPercentEncoding(request.path)).startsWith(pathPrefix))
            matching << request;
    }
    return matching;
}

void LocalServiceHarness::clearRequests()
{
    m_service->recorder().clear();
}

void LocalServiceHarness::addFault(const QString &pathPrefix, const Fault &fault)
{
    m_service->faults().add(pathPrefix, fault);
}

void LocalServiceHarness::clearFaults()
{
    m_service->faults().clear();
}

void LocalServiceHarness::setJobThreshold(int items)
{
    // Changes the running service only; restart() reads the value back from there and carries it
    // over.
    m_service->context().jobThreshold = items;
}

void LocalServiceHarness::setJobStepPause(int milliseconds)
{
    // Unlike the job threshold, this is not among the values restart() carries over, so set it
    // again afterwards. The same goes for setJobsHeld().
    m_service->context().jobs.setStepPause(milliseconds);
}

void LocalServiceHarness::setJobsHeld(bool held)
{
    m_service->context().jobs.setHeld(held);
}

void LocalServiceHarness::setDeltaPageSize(int entries)
{
    m_service->context().deltaPageSize = entries;
}

void LocalServiceHarness::setUpdateManifest(const QJsonObject &keys)
{
    m_service->context().setManifest(keys);
}

void LocalServiceHarness::setUpdatePackage(const QString &name, const QByteArray &content)
{
    m_service->context().setUpdatePackage(name, content);
}

QString LocalServiceHarness::updatePackageUrl() const
{
    const auto package = m_service->context().updatePackage();
    if (!package)
        return QString();
    // The name is encoded as a single path segment: "a b.pkg" becomes "a%20b.pkg", and a "/" in it
    // becomes "%2F" and does not start a new segment.
    return baseUrl() + QStringLiteral("/client/apple/mac/package/")
        + QString::fromLatin1(QUrl::toPercentEncoding(package->name));
}

void LocalServiceHarness::setTestPage(const QString &path, const QByteArray &html)
{
    m_service->testPages().set(path, html);
}

QString LocalServiceHarness::testPageUrl(const QString &path) const
{
    // The path is added as it stands after a "/", so give it without a leading one and already
    // encoded where a URL needs that.
    return baseUrl() + QString::fromLatin1(TestPages::Prefix) + QLatin1Char('/') + path;
}
