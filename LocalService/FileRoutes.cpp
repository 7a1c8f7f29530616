/*
 * Answers the file requests of a session: a handler resolves the addressed item or space through
 * the context, stops if check() says no, then asks the tree and writes the answer. Listings,
 * search hits and change pages go out as text through an EntryWriter made for the request. A batch
 * becomes a list of steps, run at once up to jobThreshold items and handed to the job runner above
 * it; a big folder's move takes the same road. The client follows such a job by its task_id. The
 * handlers keep no state between requests besides the context, so whatever a later step needs is
 * captured by value.
 */
#include "EntryWriter.h"
#include "RouteGroups.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

namespace {

// The form of one failed item, shared by batch answers and job steps. job() reads "state", "code"
// and "message" back out of it by name, so the keys must stay in step there.
QJsonObject failureObject(const Failure &failure, const QString &path)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("state"), failure.status},
                       {QStringLiteral("code"), failure.code}, {QStringLiteral("message"), failure.message},
                       {QStringLiteral("path"), path}};
}

// Lets a client send a value such as a neid as a number or as a string: 42 and "42" both give
// "42". A missing value gives an empty text.
QString textOf(const QJsonValue &value)
{
    if (value.isDouble())
        return QString::number(qint64(value.toDouble()));
    return value.toString();
}

// Listing, search, the change feed, single and batch file operations, jobs.
class FileRoutes
{
public:
    // Registers every route with a handler that holds this object's address, so the object must
    // outlive the router's use of them.
    FileRoutes(Router &router, ServiceContext &context)
        : m_context(context)
    {
        auto add = [&router](const char *method, const char *path, Route::Match match, RouteHandler handler,
                             bool readsOnly = false) {
            // Each route asks for a session, and the handlers rely on it: they use e.user without
            // testing it.
            Route route{method, QString::fromLatin1(path), match, Route::Access::Session, true, std::move(handler)};
            route.readsOnly = readsOnly;
            router.add(std::move(route));
        };
        using M = Route::Match;
        // Asked before and after every file a client moves: it never waits for a writer.
        add("GET", "/v2/metadata/databox", M::Prefix, [this](HttpExchange &e) { list(e); }, true);
        add("GET", "/v2/search/databox", M::Prefix, [this](HttpExchange &e) { search(e); });
        // A sync folder pages through it while its downloads run.
        add("POST", "/v2/delta/databox", M::Prefix, [this](HttpExchange &e) { delta(e); }, true);
        add("POST", "/v2/fileops/create_folder/databox", M::Prefix, [this](HttpExchange &e) { createFolder(e); });
        add("POST", "/v2/fileops/create_file/databox", M::Prefix, [this](HttpExchange &e) { createFile(e); });
        add("POST", "/v2/fileops/delete/databox", M::Prefix, [this](HttpExchange &e) { removeOne(e); });
        add("POST", "/v2/fileops/undelete/databox", M::Prefix, [this](HttpExchange &e) { undelete(e); });
        add("POST", "/v2/fileops/move", M::Exact, [this](HttpExchange &e) { moveOne(e); });
        add("POST", "/v2/fileops/batch_delete", M::Exact, [this](HttpExchange &e) { batch(e, Batch::Delete); });
        add("POST", "/v2/fileops/batch_move", M::Exact, [this](HttpExchange &e) { batch(e, Batch::Move); });
        add("POST", "/v2/fileops/batch_copy", M::Exact, [this](HttpExchange &e) { batch(e, Batch::Copy); });
        add("POST", "/v2/fileops/batch_purge", M::Exact, [this](HttpExchange &e) { batch(e, Batch::Purge); });
        add("GET", "/v2/async/query", M::Exact, [this](HttpExchange &e) { job(e); });
    }

private:
    enum class Batch { Delete, Move, Copy, Purge };

    void answerEntry(HttpExchange &e, const Outcome<Node> &outcome) { ::answerEntry(m_context, e, outcome); }

    // The path in the URL comes first and the "path" parameter stands in when it is empty. Type
    // and neid are passed along for the context to resolve.
    Outcome<Node> addressed(HttpExchange &e)
    {
        QString path = e.subPath();
        if (path.isEmpty())
            path = e.param(QStringLiteral("path"));
        return m_context.item(e, path, e.param(QStringLiteral("path_type")), e.param(QStringLiteral("neid")));
    }

    // Name (default), size or modification time.
    static ListOrder listOrder(const QString &orderBy)
    {
        if (orderBy == QLatin1String("size") || orderBy == QLatin1String("bytes"))
            return ListOrder::Size;
        if (orderBy == QLatin1String("modified") || orderBy == QLatin1String("mtime"))
            return ListOrder::Modified;
        return ListOrder::Name;
    }

    // Folders first, then by the order's key; the sort keeps the path order of equal keys.
    static void sortChildren(QList<Node> &children, ListOrder order)
    {
        auto before = [order](const Node &a, const Node &b) {
            if (order == ListOrder::Size)
                return a.bytes < b.bytes;
            if (order == ListOrder::Modified)
                return a.modified < b.modified;
            return a.name().compare(b.name(), Qt::CaseInsensitive) < 0;
        };
        // Folders come before files whatever the key. stable_sort matters for equal sizes or
        // times, which would otherwise change places from one request to the next.
        std::stable_sort(children.begin(), children.end(), [&](const Node &a, const Node &b) {
            if (a.isDir != b.isDir)
                return a.isDir;
            return before(a, b);
        });
    }

    // Describes one item, or a folder with a page of its children. A file, or a folder asked for
    // with list=false, gets a single record; anything else goes through the paging below.
    void list(HttpExchange &e)
    {
        // "/root" with a node id: the folder is addressed by neid, its path only in "path".
        QString path = e.subPath();
        if (path == QLatin1String("/root") && !e.param(QStringLiteral("neid")).isEmpty())
            path = e.param(QStringLiteral("path"));
        auto folder = m_context.item(e, path, e.param(QStringLiteral("path_type")), e.param(QStringLiteral("neid")));
        if (!check(e, folder))
            return;
        EntryWriter writer(m_context, *e.user);
        if (!folder.value().isDir || e.param(QStringLiteral("list")) == QLatin1String("false")) {
            e.jsonText(200, writer.entryText(revisionNamed(folder.value(), e.param(QStringLiteral("rev")).trimmed())));
            return;
        }
        const bool includeDeleted = e.param(QStringLiteral("include_deleted")) == QLatin1String("true");
        // A missing, unreadable or negative offset starts at the first child.
        const int offset = qMax(0, e.param(QStringLiteral("offset")).toInt());
        bool hasLimit = false;
        int limit = e.param(QStringLiteral("limit")).toInt(&hasLimit);
        // A missing, unreadable, zero or negative limit becomes 1000. The call below caps larger
        // ones, so limit=50000 reads at most 10000 children.
        if (!hasLimit || limit <= 0)
            limit = 1000;
        const QList<Node> children = m_context.tree.children(folder.value().spaceRef(), folder.value().path, includeDeleted,
                                                             listOrder(e.param(QStringLiteral("orderby"))),
                                                             e.param(QStringLiteral("sort")) == QLatin1String("desc"),
                                                             offset, qMin(limit, 10000));
        e.jsonText(200, writer.entryWithChildrenText(folder.value(), children));
    }

    // A file asked for with one of its earlier revisions is described as
    // that revision (size, hash, time), as a download of it needs; any
    // other rev describes the item as it stands.
    Node revisionNamed(const Node &item, const QString &rev)
    {
        // Folders have no revisions to choose from here, and the current rev is described by the
        // item already, so these cases skip reading the revision list.
        if (item.isDir || rev.isEmpty() || rev == item.rev)
            return item;
        for (const FileRevision &r : m_context.tree.revisions(item.neid)) {
            if (r.rev != rev)
                continue;
            // Starts from the live item, so neid, path, owner and the marks looked up by neid stay
            // those of the item; just the five fields of the revision change.
            Node version = item;
            version.rev = r.rev;
            version.revIndex = r.revIndex;
            version.bytes = r.bytes;
            version.hash = r.hash;
            version.modified = r.modified;
            return version;
        }
        return item;
    }

    // Answers in the form of a listing: the searched folder's record with the hits under
    // "content", though they may lie deeper than its direct children.
    void search(HttpExchange &e)
    {
        auto folder = addressed(e);
        if (!check(e, folder))
            return;
        QList<Node> hits = m_context.tree.search(folder.value().spaceRef(), folder.value().path, e.param(QStringLiteral("query")));
        // Sorting comes before the cut to 10000, so the cut keeps the first hits in the requested
        // order and not an arbitrary part of them.
        sortChildren(hits, listOrder(e.param(QStringLiteral("orderby"))));
        e.jsonText(200, EntryWriter(m_context, *e.user).entryWithChildrenText(folder.value(), hits.mid(0, 10000)));
    }

    // Returns one page of changes below a folder. The cursor goes to the tree as the client sent
    // it, and the page carries the cursor and the has_more flag for the next call.
    void delta(HttpExchange &e)
    {
        auto root = addressed(e);
        if (!check(e, root))
            return;
        if (!root.value().isDir) {
            e.fail(Failure{403, QStringLiteral("not a folder"), QStringLiteral("The change feed needs a folder")});
            return;
        }
        // A deltaPageSize of 0 or less still asks for one change; an empty page size could not
        // move the cursor on.
        const ChangePage page = m_context.tree.changes(root.value().spaceRef(), root.value().path,
                                                       e.param(QStringLiteral("cursor")), qMax(1, int(m_context.deltaPageSize)));
        e.jsonText(200, EntryWriter(m_context, *e.user).changesText(page));
    }

    void createFolder(HttpExchange &e)
    {
        auto space = m_context.space(e, e.param(QStringLiteral("path_type")));
        const auto path = FileTree::normalizePath(e.subPath());
        if (!check(e, space))
            return;
        // normalizePath() gives nothing for a path it cannot accept, and the root is no name for a
        // new folder. The space is checked first, so its failure is the one reported when both are
        // bad.
        if (!path || *path == QLatin1String("/")) {
            e.fail(badRequest(QStringLiteral("Invalid folder name")));
            return;
        }
        // Callers that pair a new folder with something else (a sync folder)
        // must learn that the name was already taken rather than adopt it.
        if (m_context.tree.node(space.value(), *path)) {
            e.fail(Failure{409, QStringLiteral("exists"), QStringLiteral("A file or folder with this name already exists")});
            return;
        }
        answerEntry(e, m_context.tree.makeFolder(space.value(), *path, e.user->id));
    }

    // Creates an empty office document. Here the "path" parameter wins over the path in the URL,
    // the reverse of addressed().
    void createFile(HttpExchange &e)
    {
        static const QStringList Types{QStringLiteral("xlsx"), QStringLiteral("docx"), QStringLiteral("pptx")};
        auto space = m_context.space(e, e.param(QStringLiteral("path_type")));
        QString given = e.param(QStringLiteral("path"));
        if (given.isEmpty())
            given = e.subPath();
        const auto path = FileTree::normalizePath(given);
        if (!check(e, space))
            return;
        if (!path || *path == QLatin1String("/") || !Types.contains(e.param(QStringLiteral("file_type")))) {
            e.fail(badRequest(QStringLiteral("A new file needs a name and a file_type of xlsx, docx or pptx")));
            return;
        }
        // An empty new document never replaces what the name holds.
        if (m_context.tree.node(space.value(), *path)) {
            e.fail(Failure{409, QStringLiteral("exists"), QStringLiteral("A file or folder with this name already exists")});
            return;
        }
        answerEntry(e, m_context.tree.storeFile(space.value(), *path, e.user->id, {}, 0, false, m_context.quotaOf(e.user->id)));
    }

    // Deletes one item. A shared item is refused with its conflict until the client repeats the
    // request with ignore_share=true; the root is refused in any case.
    void removeOne(HttpExchange &e)
    {
        auto target = addressed(e);
        if (!check(e, target))
            return;
        if (target.value().path == QLatin1String("/")) {
            e.fail(badRequest(QStringLiteral("The root cannot be deleted")));
            return;
        }
        if (!ignoresShare(e.param(QStringLiteral("ignore_share")))) {
            if (auto conflict = m_context.shareConflict(target.value())) {
                e.fail(*conflict);
                return;
            }
        }
        answerEntry(e, m_context.tree.remove(target.value().spaceRef(), target.value().path, e.user->id));
    }

    // Works from space and path instead of addressed(), because a deleted item has no live node
    // that a lookup could return. The quota is handed over since the restored item may have to fit
    // into it.
    void undelete(HttpExchange &e)
    {
        auto space = m_context.space(e, e.param(QStringLiteral("path_type")));
        const auto path = FileTree::normalizePath(e.subPath());
        if (!check(e, space))
            return;
        if (!path) {
            e.fail(badRequest(QStringLiteral("Invalid path")));
            return;
        }
        answerEntry(e, m_context.tree.undelete(space.value(), *path, e.user->id, m_context.quotaOf(e.user->id)));
    }

    void moveOne(HttpExchange &e)
    {
        auto source = m_context.item(e, e.param(QStringLiteral("from_path")), e.param(QStringLiteral("from_path_type")),
                                     e.param(QStringLiteral("from_neid")));
        auto space = m_context.space(e, e.param(QStringLiteral("to_path_type")));
        const auto target = FileTree::normalizePath(e.param(QStringLiteral("to_path")));
        // The source is checked first, and a failure there skips the second check, so a request
        // with two bad addresses is answered once.
        if (!check(e, source) || !check(e, space))
            return;
        if (!target) {
            e.fail(badRequest(QStringLiteral("Invalid to_path")));
            return;
        }
        const Node node = source.value();
        if (!ignoresShare(e.param(QStringLiteral("ignore_share")))) {
            if (auto conflict = m_context.shareConflict(node)) {
                e.fail(*conflict);
                return;
            }
        }
        if (node.isDir) {
            const FolderStats below = m_context.tree.stats(node);
            // The folder counts as an item itself: 3 folders and 6 files below it make 10. With a
            // jobThreshold of 10 it still moves at once; one more file makes it a job.
            const qint64 items = 1 + below.dirs + below.files;
            if (items > m_context.jobThreshold) {
                moveAsJob(e, node, space.value(), *target, items);
                return;
            }
        }
        answerEntry(e, m_context.tree.move(node.spaceRef(), node.path, space.value(), *target, e.user->id));
    }

    // A big folder moves as a job that counts one step per item, so that the
    // client's progress follows the folder's size; the tree moves the folder
    // in one change at the last step, so a refusal leaves everything in place.
    void moveAsJob(HttpExchange &e, const Node &node, const SpaceRef &to, const QString &target, qint64 items)
    {
        // The first items - 1 steps do nothing but count. For 5 items there are 4 of them, and the
        // fifth step is the move. The caller passes at least 1, so the size cannot go below zero.
        std::vector<JobRunner::Step> steps(size_t(items - 1), [] { return std::optional<QJsonObject>(); });
        const qint64 userId = e.user->id;
        // The step may run after the request has been answered, so it takes copies of node, target
        // and user id and leaves e out.
        steps.push_back([this, node, to, target, userId]() -> std::optional<QJsonObject> {
            const auto outcome = m_context.tree.move(node.spaceRef(), node.path, to, target, userId);
            if (outcome.ok())
                return std::nullopt;
            return failureObject(outcome.failure(), node.path);
        });
        const QString id = m_context.jobs.submit(userId, std::move(steps));
        // The answer says that the job was accepted, not that the move worked; a refusal by the
        // tree appears later in job().
        e.json(200, QJsonObject{{QStringLiteral("task_type"), 2}, {QStringLiteral("task_id"), id}});
    }

    static bool ignoresShare(const QString &flag) { return flag == QLatin1String("true"); }

    // One batch item: its address as sent, or a failure object.
    Outcome<Node> batchItem(HttpExchange &e, const QJsonObject &item)
    {
        return m_context.item(e, item.value(QStringLiteral("path")).toString(), item.value(QStringLiteral("path_type")).toString(),
                              textOf(item.value(QStringLiteral("neid"))));
    }

    // Deleted items have no live node: a purge names them by their path, and
    // the tree's purge finds the deleted item there.
    Outcome<Node> purgeItem(HttpExchange &e, const QJsonObject &item)
    {
        // A live item is preferred. Otherwise a node is made up from space and path, holding just
        // what apply() needs for a purge: its neid stays unset, so it must not be used for lookups
        // by neid.
        auto live = batchItem(e, item);
        if (live.ok())
            return live;
        auto where = m_context.space(e, item.value(QStringLiteral("path_type")).toString());
        const auto path = FileTree::normalizePath(item.value(QStringLiteral("path")).toString());
        // Without a usable path the lookup's own failure is returned, which tells the client more
        // than a failed purge would.
        if (!where.ok() || !path || *path == QLatin1String("/"))
            return live;
        Node named;
        named.owner = where.value().owner;
        named.space = where.value().name;
        named.path = *path;
        named.isDeleted = true;
        return named;
    }

    // Runs one operation over many items in four stages: read the request, resolve each item,
    // settle share conflicts, then build one step per item and run them here or as a job. A bad
    // request or destination fails the whole batch, while an item that cannot be resolved becomes
    // a step reporting its failure and leaves the others to go on.
    void batch(HttpExchange &e, Batch kind)
    {
        const QJsonDocument document = QJsonDocument::fromJson(e.param(QStringLiteral("json")).toUtf8());
        const QJsonObject request = document.object();
        // Move and copy name their items under "from", delete and purge under "pathes".
        const QString listKey = kind == Batch::Move || kind == Batch::Copy ? QStringLiteral("from") : QStringLiteral("pathes");
        // Text that is not JSON gives a null document, which isObject() turns away. An empty list
        // passes and is answered with no failures.
        if (!document.isObject() || !request.value(listKey).isArray()) {
            e.fail(badRequest(QStringLiteral("\"json\" must be an object holding the list \"%1\"").arg(listKey)));
            return;
        }
        std::optional<Node> destination;
        if (kind == Batch::Move || kind == Batch::Copy) {
            // Read as an empty address, a missing destination would mean the root.
            const QJsonObject toItem = request.value(QStringLiteral("to")).toObject();
            if (!toItem.value(QStringLiteral("path")).isString() && textOf(toItem.value(QStringLiteral("neid"))).isEmpty()) {
                e.fail(badRequest(QStringLiteral("\"to\" must name the destination folder by \"path\" or \"neid\"")));
                return;
            }
            auto to = batchItem(e, toItem);
            if (!check(e, to))
                return;
            if (!to.value().isDir) {
                e.fail(badRequest(QStringLiteral("The destination must be a folder")));
                return;
            }
            destination = to.value();
        }

        std::vector<JobRunner::Step> steps;
        // A copy, because the steps may outlive the request that owns the user.
        const User user = *e.user;
        // Shared items are asked about before anything changes: a batch
        // holding one does nothing until the client says "ignore_share".
        const bool asksShare = (kind == Batch::Move || kind == Batch::Delete)
                               && !ignoresShare(textOf(request.value(QStringLiteral("ignore_share"))));
        QList<std::pair<QString, Outcome<Node>>> items;
        std::optional<Failure> conflict;
        // All items are resolved before the first step runs, so a step works on the node as it was
        // when the request came in. The loop goes on after a conflict, since the job form below
        // reports on each item.
        for (const QJsonValue &value : request.value(listKey).toArray()) {
            const QJsonObject item = value.toObject();
            items.append({item.value(QStringLiteral("path")).toString(),
                          kind == Batch::Purge ? purgeItem(e, item) : batchItem(e, item)});
            if (asksShare && !conflict && items.last().second.ok())
                conflict = m_context.shareConflict(items.last().second.value());
        }
        // A small batch is refused outright with the first conflict found. A large one goes on to
        // become a job whose steps change nothing: with a threshold of 100, a batch of 101 items
        // with one shared gets its task_id, and the conflict shows up among the job's failures.
        if (conflict && int(items.size()) <= m_context.jobThreshold) {
            e.fail(*conflict);
            return;
        }
        for (const auto &[path, resolved] : items) {
            // With a conflict anywhere in the batch every item takes this branch. Unresolved and
            // shared items report their failure; the rest return nothing and are left untouched.
            if (!resolved.ok() || conflict) {
                std::optional<Failure> failure;
                if (!resolved.ok())
                    failure = resolved.failure();
                else
                    failure = m_context.shareConflict(resolved.value());
                steps.push_back([failure, path] {
                    return failure ? std::optional<QJsonObject>(failureObject(*failure, path)) : std::nullopt;
                });
                continue;
            }
            // Node, destination, user and path are copied into the step, as the loop's items are
            // gone by the time a job runs it. path is the one the client sent, so it can match the
            // failure to its own list.
            steps.push_back([this, kind, node = resolved.value(), destination, user, path]() -> std::optional<QJsonObject> {
                const auto outcome = apply(kind, node, destination, user);
                if (outcome.ok())
                    return std::nullopt;
                return failureObject(outcome.failure(), path);
            });
        }

        // There is one step per item, so this test falls on the same side as the conflict test
        // above. The empty "failed" list keeps the answer's form; real failures come from job().
        if (int(steps.size()) > m_context.jobThreshold) {
            const QString id = m_context.jobs.submit(user.id, std::move(steps));
            e.json(200, QJsonObject{{QStringLiteral("task_type"), 2}, {QStringLiteral("task_id"), id},
                                    {QStringLiteral("failed"), QJsonArray()}});
            return;
        }
        QJsonArray failed;
        // Steps run in list order and a failure does not stop the later ones. The answer is 200
        // even if each item failed, so the client has to read "failed".
        for (const auto &step : steps) {
            if (auto failure = step())
                failed.append(*failure);
        }
        e.json(200, QJsonObject{{QStringLiteral("failed"), failed}});
    }

    // Performs one item's operation and returns the tree's outcome. Move and copy use destination
    // without testing it; batch() has filled it for those two kinds.
    Outcome<Node> apply(Batch kind, const Node &node, const std::optional<Node> &destination, const User &user)
    {
        // Refused per item, so a root in the list fails alone while its neighbours are still
        // handled.
        if (node.path == QLatin1String("/"))
            return badRequest(QStringLiteral("The root cannot be changed"));
        switch (kind) {
        case Batch::Delete:
            return m_context.tree.remove(node.spaceRef(), node.path, user.id);
        case Batch::Purge:
            return m_context.tree.purge(node.spaceRef(), node.path, user.id);
        case Batch::Move:
        case Batch::Copy: {
            // The root's own slash is dropped before one is added: "/" and a.txt give "/a.txt"
            // rather than "//a.txt", and "/Docs" gives "/Docs/a.txt".
            const QString target = (destination->path == QLatin1String("/") ? QString() : destination->path) + QLatin1Char('/') + node.name();
            if (kind == Batch::Move)
                return m_context.tree.move(node.spaceRef(), node.path, destination->spaceRef(), target, user.id);
            // Of the four operations copy alone is given the user's quota.
            return m_context.tree.copy(node.spaceRef(), node.path, destination->spaceRef(), target, user.id, m_context.quotaOf(user.id));
        }
        }
        // Each kind returns above; this gives the function a result for a value outside the enum.
        return badRequest(QStringLiteral("Unknown operation"));
    }

    // Reports a job's progress to the user who started it. Another user's job gets the same answer
    // as an unknown id, so the reply does not reveal that it exists.
    void job(HttpExchange &e)
    {
        const auto status = m_context.jobs.status(e.param(QStringLiteral("task_id")));
        if (!status || status->userId != e.user->id) {
            e.fail(notFound(QStringLiteral("No such job")));
            return;
        }
        QJsonObject answer{{QStringLiteral("state"), 200}, {QStringLiteral("is_finish"), status->finished},
                           {QStringLiteral("progress"), status->progress}, {QStringLiteral("total"), status->total},
                           {QStringLiteral("failed"), status->failed}};
        // Once the job has finished, its first failure is lifted to the top level, and insert()
        // replaces the "state" of 200 with the failure's own. While the job still runs, failures
        // show up just in "failed".
        if (status->finished && !status->failed.isEmpty()) {
            const QJsonObject first = status->failed.first().toObject();
            answer.insert(QStringLiteral("type"), QStringLiteral("error"));
            answer.insert(QStringLiteral("state"), first.value(QStringLiteral("state")));
            answer.insert(QStringLiteral("code"), first.value(QStringLiteral("code")));
            answer.insert(QStringLiteral("message"), first.value(QStringLiteral("message")));
        }
        e.json(200, answer);
    }

    ServiceContext &m_context;
};

} // namespace

// The caller must keep the returned pointer for as long as the router may call the handlers, which
// point into this object. As shared_ptr<void> it hides the type but still destroys a FileRoutes
// correctly.
std::shared_ptr<void> installFileRoutes(Router &router, ServiceContext &context)
{
    return std::make_shared<FileRoutes>(router, context);
}
