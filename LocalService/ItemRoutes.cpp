/*
 * Registers the HTTP routes for locks, share links, revisions, folder figures, bookmarks and extra
 * metadata, and answers them from the shared ServiceContext. The constructor binds each route to a
 * member function. Handlers under a databox or docsLock prefix first resolve their item through
 * addressed() and go on only if check() accepts it, while the exact-path handlers take node or
 * bookmark ids from parameters, or the user from a cookie. Locks and revisions are left to the
 * tree, whereas share links and bookmarks are rows read and written here with SQL under a
 * DatabaseLock. Handlers keep no state between requests beyond the context reference, so what must
 * last is in the database or the tree.
 */
#include "EntryWriter.h"
#include "RouteGroups.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>
#include <SQLiteCpp/Statement.h>

namespace {

// Locks, share links, revisions, folder information, bookmarks and extra metadata.
class ItemRoutes
{
public:
    // The registered handlers capture this, so the object must stay at its address and outlive any
    // call the router makes to them.
    ItemRoutes(Router &router, ServiceContext &context)
        : m_context(context)
    {
        // The handlers added through this helper use e.user without testing it. favoritesPage,
        // which is registered as Public without the helper, has to fill in e.user itself.
        auto add = [&router](const char *method, const char *path, Route::Match match, RouteHandler handler) {
            router.add({method, QString::fromLatin1(path), match, Route::Access::Session, true, std::move(handler)});
        };
        using M = Route::Match;
        add("GET", "/v2/lock/databox", M::Prefix, [this](HttpExchange &e) { lock(e); });
        add("GET", "/v2/docsLock", M::Prefix, [this](HttpExchange &e) { lock(e); });
        add("GET", "/v2/unlock/databox", M::Prefix, [this](HttpExchange &e) { unlock(e); });
        add("GET", "/v2/getFileLockStatus/databox", M::Exact, [this](HttpExchange &e) { lockStatus(e); });
        add("POST", "/v2/delivery/create/databox", M::Prefix, [this](HttpExchange &e) { createDelivery(e); });
        add("POST", "/v2/delivery/delete/databox", M::Prefix, [this](HttpExchange &e) { deleteDeliveries(e); });
        add("GET", "/v2/delivery/get/databox", M::Prefix, [this](HttpExchange &e) { getDeliveries(e); });
        add("GET", "/v2/revisions/databox", M::Prefix, [this](HttpExchange &e) { revisions(e); });
        add("POST", "/v2/restore/databox", M::Prefix, [this](HttpExchange &e) { restore(e); });
        add("GET", "/v2/info/databox", M::Prefix, [this](HttpExchange &e) { info(e); });
        add("POST", "/v2/bookmark/create", M::Exact, [this](HttpExchange &e) { addBookmark(e); });
        add("POST", "/v2/bookmark/delete", M::Exact, [this](HttpExchange &e) { removeBookmarks(e); });
        // A page the client opens with its cookies only: the session comes
        // from the cookie, and a page that changes nothing needs no token.
        router.add({"GET", QStringLiteral("/favorite/client/mac"), M::Exact, Route::Access::Public, true,
                    [this](HttpExchange &e) { favoritesPage(e); }});
        // Both extra metadata routes share one handler and differ only in the parameter that
        // carries the list: "neids" for GET, "json" for POST.
        add("GET", "/v2/extra_meta", M::Exact, [this](HttpExchange &e) { extraMeta(e, e.param(QStringLiteral("neids"))); });
        add("POST", "/v2/extra_metadata", M::Exact, [this](HttpExchange &e) { extraMeta(e, e.param(QStringLiteral("json"))); });
    }

private:
    // Resolves the item from the path after the route's prefix together with the "path_type" and
    // "neid" parameters. The result may be a failure, so callers pass it to check() before they
    // touch value().
    Outcome<Node> addressed(HttpExchange &e)
    {
        return m_context.item(e, e.subPath(), e.param(QStringLiteral("path_type")), e.param(QStringLiteral("neid")));
    }

    // The leading :: is needed because this member hides the free function of the same name inside
    // the class.
    void answerEntry(HttpExchange &e, const Outcome<Node> &outcome) { ::answerEntry(m_context, e, outcome); }

    void lock(HttpExchange &e)
    {
        auto item = addressed(e);
        if (!check(e, item))
            return;
        // With "300" the lock lasts 300 seconds; "0", "-5", "abc" and a missing value all end at
        // 60.
        bool ok = false;
        const qint64 seconds = e.param(QStringLiteral("time")).toLongLong(&ok);
        // "-1" is the client's lock without limit; anything else unusable gets a minute.
        if (ok && seconds == -1)
            answerEntry(e, m_context.tree.lockWithoutEnd(item.value().neid, e.user->id));
        else
            answerEntry(e, m_context.tree.lock(item.value().neid, e.user->id, ok && seconds > 0 ? seconds : 60));
    }

    void unlock(HttpExchange &e)
    {
        auto item = addressed(e);
        if (check(e, item))
            answerEntry(e, m_context.tree.unlock(item.value().neid, e.user->id));
    }

    // Answers one object keyed by id inside a one-element list: for "5,7" with only 7 co-edited,
    // content is [{"5":0,"7":1}]. An id that is unknown or not visible to the user also reads 0,
    // so the answer does not tell these cases apart. A repeated id just sets the same key again.
    void lockStatus(HttpExchange &e)
    {
        QJsonObject states;
        for (const QString &text : e.param(QStringLiteral("neids")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const auto node = m_context.tree.nodeById(text.trimmed().toLongLong());
            // Only co-editing counts: a plain lock, even another user's, still lets the file be opened.
            const bool coEdited = node && m_context.visible(*node, e.user->id) && m_context.hasDocsLock(node->neid);
            states.insert(text.trimmed(), coEdited ? 1 : 0);
        }
        e.json(200, QJsonObject{{QStringLiteral("content"), QJsonArray{states}}});
    }

    // Builds the JSON of one link from the current row of q. Columns are read by position, so the
    // order here must match the SELECT in deliveries(): code, mode, password, description,
    // expiration, mtime. The path comes from the node and the slug from the requesting user, not
    // from the row.
    QJsonObject delivery(HttpExchange &e, SQLite::Statement &q, const Node &node)
    {
        const QString code = QString::fromStdString(q.getColumn(0).getString());
        const QString password = QString::fromStdString(q.getColumn(2).getString());
        return QJsonObject{{QStringLiteral("code"), code},
                           {QStringLiteral("mode"), QString::fromStdString(q.getColumn(1).getString())},
                           {QStringLiteral("has_password"), !password.isEmpty()},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("description"), QString::fromStdString(q.getColumn(3).getString())},
                           {QStringLiteral("expiration"), QString::fromStdString(q.getColumn(4).getString())},
                           {QStringLiteral("mtime"), isoTime(q.getColumn(5).getInt64())},
                           {QStringLiteral("path"), node.path},
                           {QStringLiteral("url"), e.baseUrl() + QStringLiteral("/s/") + code},
                           {QStringLiteral("user_slug"), e.user->slug}};
    }

    // Lists the links of an item, smallest mtime first, whoever created them. It takes the
    // DatabaseLock itself and gives it back on return.
    QJsonArray deliveries(HttpExchange &e, const Node &node)
    {
        DatabaseLock lock(m_context.database);
        SQLite::Statement q(m_context.database.db(), "SELECT code, mode, password, description, expiration, mtime"
                                                     " FROM deliveries WHERE neid = ? ORDER BY mtime");
        q.bind(1, static_cast<int64_t>(node.neid));
        QJsonArray list;
        while (q.executeStep())
            list.append(delivery(e, q, node));
        return list;
    }

    // "-1" (never) stays; a date "yyyy-MM-dd" of the service's day (UTC+8)
    // becomes a server time at the end of that day; a full time stays as sent.
    static std::optional<QString> storedExpiration(const QString &sent)
    {
        if (sent == QLatin1String("-1"))
            return sent;
        const QDate day = QDate::fromString(sent, QStringLiteral("yyyy-MM-dd"));
        // The end of day D at UTC+8 is 15:59:59 UTC of the same day D, whatever time zone the
        // machine runs in.
        if (day.isValid())
            return isoTime(QDateTime(day, QTime(23, 59, 59), QTimeZone(8 * 3600)).toSecsSinceEpoch());
        if (QDateTime::fromString(sent, Qt::ISODate).isValid())
            return sent;
        // Reached by text that fits none of the three forms, the empty string included; the caller
        // turns it into a bad request.
        return std::nullopt;
    }

    // One link per item: creating it again keeps its code and address and
    // replaces its settings, the expiry only when one is sent.
    void createDelivery(HttpExchange &e)
    {
        auto item = addressed(e);
        if (!check(e, item))
            return;
        const QString mode = e.param(QStringLiteral("mode"));
        // The pattern looks for one character outside the set, so "r" and "rwp" pass and "rx" is
        // refused. Order and repeats are not checked, and the text is stored as sent.
        if (mode.isEmpty() || mode.contains(QRegularExpression(QStringLiteral("[^rwp]")))) {
            e.fail(badRequest(QStringLiteral("\"mode\" holds the letters r, w and p")));
            return;
        }
        const QString sentExpiration = e.param(QStringLiteral("expiration"));
        // Stays empty when no expiry was sent. The insert then stores "-1" and the update keeps
        // the old value, so this must not be replaced by a default before the two cases part.
        std::optional<QString> expiration;
        // Only a null string counts as not sent; an empty but non-null one goes on to
        // storedExpiration() and is refused.
        if (!sentExpiration.isNull()) {
            expiration = storedExpiration(sentExpiration);
            if (!expiration) {
                e.fail(badRequest(QStringLiteral("\"expiration\" is \"-1\" or a date yyyy-MM-dd")));
                return;
            }
        }
        const qint64 neid = item.value().neid;
        QString code;
        {
            // The lookup and the write share one lock, so another request that takes it cannot get
            // in between and give the same item a second code. The block ends before deliveries()
            // below takes the lock for itself.
            DatabaseLock lock(m_context.database);
            // Should an item have several rows, the one with the smallest mtime is the one reused.
            SQLite::Statement existing(m_context.database.db(), "SELECT code FROM deliveries WHERE neid = ? ORDER BY mtime");
            existing.bind(1, static_cast<int64_t>(neid));
            if (existing.executeStep())
                code = QString::fromStdString(existing.getColumn(0).getString());
            if (code.isEmpty()) {
                code = randomToken(4);
                SQLite::Statement q(m_context.database.db(), "INSERT INTO deliveries(code, neid, user_id, mode, password,"
                                                             " description, expiration, mtime) VALUES(?,?,?,?,?,?,?,?)");
                q.bind(1, code.toStdString());
                q.bind(2, static_cast<int64_t>(neid));
                q.bind(3, static_cast<int64_t>(e.user->id));
                q.bind(4, mode.toStdString());
                q.bind(5, e.param(QStringLiteral("password")).toStdString());
                q.bind(6, e.param(QStringLiteral("description")).toStdString());
                q.bind(7, expiration.value_or(QStringLiteral("-1")).toStdString());
                q.bind(8, static_cast<int64_t>(nowSeconds()));
                q.exec();
            } else {
                // COALESCE yields its first argument that is not NULL: a bound expiry replaces the
                // column, a bound NULL leaves the column's own value. Password and description
                // have no such fallback, so leaving them out of a repeated request clears them.
                SQLite::Statement q(m_context.database.db(),
                                    "UPDATE deliveries SET mode = ?, password = ?, description = ?,"
                                    " expiration = COALESCE(?, expiration), mtime = ? WHERE code = ?");
                q.bind(1, mode.toStdString());
                q.bind(2, e.param(QStringLiteral("password")).toStdString());
                q.bind(3, e.param(QStringLiteral("description")).toStdString());
                // bind() with an index alone binds NULL, which is what makes COALESCE keep the
                // stored expiry.
                if (expiration)
                    q.bind(4, expiration->toStdString());
                else
                    q.bind(4);
                q.bind(5, static_cast<int64_t>(nowSeconds()));
                q.bind(6, code.toStdString());
                q.exec();
            }
        }
        // The answer is read back from the table instead of built from the parameters, so it shows
        // the expiry actually in force, also when the update kept an older one. Matching by code
        // picks the right link if the item has several.
        for (const QJsonValue &link : deliveries(e, item.value())) {
            if (link.toObject().value(QStringLiteral("code")).toString() == code) {
                e.json(200, link);
                return;
            }
        }
        // Only reached when the list read back holds no link with this code.
        e.fail(Failure{500, QStringLiteral("storage error"), QStringLiteral("The share link was not stored")});
    }

    void deleteDeliveries(HttpExchange &e)
    {
        auto item = addressed(e);
        if (!check(e, item))
            return;
        // Read before the delete, since the answer describes the links that are removed and their
        // rows are gone afterwards.
        const QJsonArray removed = deliveries(e, item.value());
        DatabaseLock lock(m_context.database);
        // Selects by item only, so links made by other users on the same item go too.
        SQLite::Statement q(m_context.database.db(), "DELETE FROM deliveries WHERE neid = ?");
        q.bind(1, static_cast<int64_t>(item.value().neid));
        q.exec();
        e.json(200, removed);
    }

    void getDeliveries(HttpExchange &e)
    {
        auto item = addressed(e);
        if (check(e, item))
            e.json(200, deliveries(e, item.value()));
    }

    // Describes each stored version of a file as a full entry plus its version number, author and
    // operation. Folders are refused.
    void revisions(HttpExchange &e)
    {
        auto item = addressed(e);
        if (!check(e, item))
            return;
        if (item.value().isDir) {
            e.fail(badRequest(QStringLiteral("Folders have no versions")));
            return;
        }
        QList<FileRevision> list = m_context.tree.revisions(item.value().neid);
        bool limited = false;
        const int limit = e.param(QStringLiteral("rev_limit")).toInt(&limited);
        // Keeps the end of the list: with 10 revisions and a limit of 3, mid(7) leaves indexes 7
        // to 9. A missing, unreadable, zero or negative limit returns the whole list.
        if (limited && limit > 0 && list.size() > limit)
            list = list.mid(list.size() - limit);
        EntryWriter writer(m_context, *e.user);
        QJsonArray answer;
        for (const FileRevision &r : std::as_const(list)) {
            // Each version starts as a copy of the current node with only the content fields
            // replaced, so the entry writer can describe an old version while path and id stay
            // those of the item today.
            Node version = item.value();
            version.rev = r.rev;
            version.revIndex = r.revIndex;
            version.bytes = r.bytes;
            version.hash = r.hash;
            version.modified = r.modified;
            QJsonObject entry = writer.entry(version);
            // The author's account may no longer be found; the version is still listed, with an
            // empty name.
            const auto author = m_context.accounts.user(r.userId);
            entry.insert(QStringLiteral("version"), r.revIndex);
            entry.insert(QStringLiteral("user"), author ? author->name : QString());
            entry.insert(QStringLiteral("op"), r.op);
            answer.append(entry);
        }
        e.json(200, answer);
    }

    // The quota handed to the tree is that of the user who restores, not that of the item's owner.
    void restore(HttpExchange &e)
    {
        auto item = addressed(e);
        if (check(e, item))
            answerEntry(e, m_context.tree.restoreRevision(item.value().neid, e.param(QStringLiteral("rev")), e.user->id,
                                                          m_context.quotaOf(e.user->id)));
    }

    // Answers the totals the tree computes for the item together with its owner and lock holder.
    // The size is given twice, as display text in "size" and as a number in "bytes".
    void info(HttpExchange &e)
    {
        auto item = addressed(e);
        if (!check(e, item))
            return;
        const FolderStats stats = m_context.tree.stats(item.value());
        // A lockUid of 0 skips the account lookup and leaves "lock_username" empty, as does a
        // holder whose account is not found. An owner without an account is shown as "company".
        const auto holder = item.value().lockUid ? m_context.accounts.user(item.value().lockUid) : std::nullopt;
        const auto owner = m_context.accounts.user(item.value().owner);
        e.json(200, QJsonObject{{QStringLiteral("dir_num"), stats.dirs},
                                {QStringLiteral("file_num"), stats.files},
                                {QStringLiteral("size"), sizeText(stats.bytes)},
                                {QStringLiteral("bytes"), stats.bytes},
                                {QStringLiteral("mtime"), isoTime(stats.modified)},
                                {QStringLiteral("owner"), owner ? owner->name : QStringLiteral("company")},
                                {QStringLiteral("lock_username"), holder ? holder->name : QString()}});
    }

    void addBookmark(HttpExchange &e)
    {
        const auto node = m_context.tree.nodeById(e.param(QStringLiteral("neid")).toLongLong());
        // Missing, deleted and invisible items get the same answer, so a caller cannot learn from
        // it that a hidden item exists.
        if (!node || node->isDeleted || !m_context.visible(*node, e.user->id)) {
            e.fail(notFound());
            return;
        }
        DatabaseLock lock(m_context.database);
        // A pair the table already holds is skipped without an error, so marking an item twice
        // succeeds.
        SQLite::Statement q(m_context.database.db(), "INSERT OR IGNORE INTO bookmarks(user_id, neid) VALUES(?,?)");
        q.bind(1, static_cast<int64_t>(e.user->id));
        q.bind(2, static_cast<int64_t>(node->neid));
        q.exec();
        // The id is looked up by user and item because an ignored insert creates no row whose id
        // could be taken. A repeated request thus gets the id of the existing bookmark.
        SQLite::Statement id(m_context.database.db(), "SELECT id FROM bookmarks WHERE user_id = ? AND neid = ?");
        id.bind(1, static_cast<int64_t>(e.user->id));
        id.bind(2, static_cast<int64_t>(node->neid));
        id.executeStep();
        e.json(200, QJsonObject{{QStringLiteral("bookmark_id"), qint64(id.getColumn(0).getInt64())}, {QStringLiteral("neid"), node->neid}});
    }

    // The user's bookmarks as the desktop client's favourites page: one
    // button per method of the page's "pcForMacObject", each handing over
    // the item as "key=value&..." with "isfolder", values not encoded.
    void favoritesPage(HttpExchange &e)
    {
        // The route is Public, so nothing before this point vouches for the user: both the session
        // and its account must be found, or the answer is 401.
        const auto session = m_context.accounts.session(e.cookie(QStringLiteral("X-NIMBRA-SESS-ID")));
        const auto user = session ? m_context.accounts.user(session->userId) : std::nullopt;
        if (!user) {
            e.fail(Failure{401, QStringLiteral("Invalid session"), QStringLiteral("Your session has expired, please sign in again")});
            return;
        }
        // From here on the handler can use e.user like the session routes do.
        e.user = user;
        // The ids are collected first, so that the statement and the lock are finished before the
        // tree is asked about each node.
        QList<qint64> neids;
        {
            DatabaseLock lock(m_context.database);
            SQLite::Statement q(m_context.database.db(), "SELECT neid FROM bookmarks WHERE user_id = ? ORDER BY id");
            q.bind(1, static_cast<int64_t>(e.user->id));
            while (q.executeStep())
                neids.append(q.getColumn(0).getInt64());
        }
        // Each button calls the client's method of its name with the item.
        static const std::pair<const char *, const char *> Methods[] = {
            {"addDownloadFile", "Download"},         {"previewDocumentOnline", "Preview"},
            {"editDocumentOnline", "Edit online"},   {"showFileHistory", "Versions"},
            {"createDelivery", "Share link"},        {"clickWebPageFolder", "Open folder"},
            {"showPropertyList", "Properties"}};
        QString rows;
        for (const qint64 neid : neids) {
            const auto node = m_context.tree.nodeById(neid);
            // Bookmarks of items that were deleted or are no longer visible are left off the page,
            // but their rows stay in the table.
            if (!node || node->isDeleted || !m_context.visible(*node, e.user->id))
                continue;
            // The four values go into one arg() call, which fills the places in a single pass.
            // With chained calls, a path containing "%2" would have its own text replaced. A
            // folder with id 12 ends in "&neid=12&prefix_neid=&from=&isfolder=1".
            const QString meta = QStringLiteral("path=%1&path_type=%2&neid=%3&prefix_neid=&from=&isfolder=%4")
                                     .arg(node->path, node->space, QString::number(node->neid),
                                          node->isDir ? QStringLiteral("1") : QStringLiteral("0"));
            QString buttons;
            for (const auto &[method, label] : Methods) {
                // A folder has no preview, editing or versions of its own.
                const bool fileOnly = qstrcmp(method, "previewDocumentOnline") == 0
                                      || qstrcmp(method, "editDocumentOnline") == 0
                                      || qstrcmp(method, "showFileHistory") == 0;
                if (node->isDir && fileOnly)
                    continue;
                buttons += QStringLiteral("<button data-method=\"%1\">%2</button>")
                               .arg(QLatin1String(method), QLatin1String(label));
            }
            // Item text is escaped because names may hold quotes, "<" or "&", which would
            // otherwise break out of the attribute or the markup. The browser undoes the escaping
            // in getAttribute(), so the client's method receives meta as built above. The buttons
            // are finished markup and go in unescaped. For "/a/b.txt" the name shown is "b.txt"
            // and the place is the full path.
            rows += QStringLiteral("<li data-meta=\"%1\"><span class=\"item\"><span class=\"name\">%2</span>"
                                   "<span class=\"place\">%3</span></span><span class=\"actions\">%4</span></li>\n")
                        .arg(meta.toHtmlEscaped(), node->path.section(u'/', -1).toHtmlEscaped(),
                             node->path.toHtmlEscaped(), buttons);
        }
        const QString empty = rows.isEmpty()
                                  ? QStringLiteral("<p class=\"empty\">No favorites yet. Mark a file or folder as a "
                                                   "favorite and it appears here.</p>")
                                  : QString();
        // Rows fill %1 and the empty notice %2, again in one pass, so percent signs in item names
        // survive. A percent sign followed by a digit in the style or script would be taken for a
        // place to fill. One click listener on the list serves all buttons, and outside a client
        // that provides pcForMacObject a click does nothing.
        const QString html = QStringLiteral(R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Favorites</title>
<style>
body { font: 13px sans-serif; color: #222; margin: 16px 20px; }
h1 { font-size: 17px; font-weight: 600; margin: 0 0 12px; }
ul { list-style: none; padding: 0; margin: 0; }
li { display: flex; align-items: center; gap: 12px; padding: 8px 4px; border-bottom: 1px solid #e6e6e6; }
.item { flex: 1; min-width: 0; display: flex; flex-direction: column; }
.name { font-weight: 600; }
.place { color: #777; font-size: 12px; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.actions { display: flex; gap: 6px; flex-wrap: wrap; }
button { font: 12px sans-serif; padding: 3px 9px; border: 1px solid #c8c8c8; border-radius: 4px; background: #fafafa; }
button:hover { background: #eef4ff; border-color: #1461f6; }
.empty { color: #777; }
</style></head>
<body><h1>Favorites</h1>%2<ul id="favorites">
%1</ul>
<script>
document.getElementById('favorites').addEventListener('click', function (event) {
  var button = event.target.closest('button');
  if (!button || !window.pcForMacObject)
    return;
  var method = window.pcForMacObject[button.getAttribute('data-method')];
  if (typeof method === 'function')
    method(button.closest('li').getAttribute('data-meta'));
});
</script></body></html>
)HTML").arg(rows, empty);
        e.raw(200, html.toUtf8(), "text/html;charset=UTF-8");
        // The page depends on the user and on the bookmarks of the moment, so no cache may keep
        // it.
        e.response().set_header("Cache-Control", "no-store");
    }

    // Answers an empty object however many rows were deleted, so ids that no longer exist do not
    // make the request fail.
    void removeBookmarks(HttpExchange &e)
    {
        // The client sends several ids in one value, joined with ",".
        QStringList ids;
        // The parameter may also be repeated: "3,4" and "9" together give the ids 3, 4 and 9.
        for (const QString &value : e.params(QStringLiteral("ids[]")))
            ids << value.split(QLatin1Char(','), Qt::SkipEmptyParts);
        DatabaseLock lock(m_context.database);
        for (const QString &id : ids) {
            // The user is part of the condition, so the id of someone else's bookmark deletes
            // nothing.
            SQLite::Statement q(m_context.database.db(), "DELETE FROM bookmarks WHERE id = ? AND user_id = ?");
            q.bind(1, static_cast<int64_t>(id.toLongLong()));
            q.bind(2, static_cast<int64_t>(e.user->id));
            q.exec();
        }
        e.json(200, QJsonObject{});
    }

    // neids arrive as "[1,2]" or as [{"neid":1},...].
    void extraMeta(HttpExchange &e, const QString &text)
    {
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
        if (!document.isArray()) {
            // Text that is not JSON, or JSON with an object at the top, ends here.
            e.fail(badRequest(QStringLiteral("Expected a JSON list of node ids")));
            return;
        }
        EntryWriter writer(m_context, *e.user);
        QJsonArray content;
        for (const QJsonValue &value : document.array()) {
            const QJsonValue id = value.isObject() ? value.toObject().value(QStringLiteral("neid")) : value;
            // Ids are accepted as numbers or as strings. A JSON number passes through a double,
            // which is exact up to 2^53; a string is converted directly and keeps the full 64-bit
            // range. A value of another kind, or an object without "neid", becomes 0.
            const qint64 neid = id.isString() ? id.toString().toLongLong() : qint64(id.toDouble());
            const auto node = m_context.tree.nodeById(neid);
            // Unknown or invisible ids are left out, so content can be shorter than the list sent
            // and callers must match by "neid", not by position.
            if (!node || !m_context.visible(*node, e.user->id))
                continue;
            // The entry writer builds the whole entry and only its bookmark id is used, which
            // keeps this value the same as in the other listings it writes.
            content.append(QJsonObject{{QStringLiteral("neid"), neid},
                                       {QStringLiteral("bookmark_id"), writer.entry(*node).value(QStringLiteral("bookmark_id"))}});
        }
        e.json(200, QJsonObject{{QStringLiteral("content"), content}});
    }

    // Not owned: the context must outlive this object.
    ServiceContext &m_context;
};

} // namespace

// The caller must hold the returned pointer for as long as the router may dispatch, since the
// handlers point into the object. Although typed as void, the shared pointer remembers how to
// destroy an ItemRoutes, so the class can stay private to this source.
std::shared_ptr<void> installItemRoutes(Router &router, ServiceContext &context)
{
    return std::make_shared<ItemRoutes>(router, context);
}
