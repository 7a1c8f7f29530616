/*
 * Answers a handful of small requests with fixed or barely computed replies, and hands out an
 * update manifest with the package it points to. The constructor registers one handler per path on
 * the router; most handlers are static and work from the request alone. The manifest and package
 * handlers read the service context at each request, so a changed manifest or package shows in the
 * next answer. They also depend on each other: the address the manifest builds must be one that
 * the package handler accepts.
 */
#include "RouteGroups.h"

#include <QJsonArray>
#include <QUrl>
#include <QXmlStreamWriter>

namespace {

// Used both to register the download route and to build the manifest's "url", so the two can't
// drift apart.
const QString PackagePrefix = QStringLiteral("/client/apple/mac/package");

// The region, configuration values, the update manifest and its package, the
// statistics image and the mail link.
class MiscRoutes
{
public:
    // Two of the handlers capture this, so the object must live for as long as the router may call
    // them.
    MiscRoutes(Router &router, ServiceContext &context)
        : m_context(context)
    {
        using A = Route::Access;
        using M = Route::Match;
        router.add({"GET", QStringLiteral("/v2/region/get"), M::Exact, A::Session, true, [](HttpExchange &e) { region(e); }});
        router.add({"GET", QStringLiteral("/v2/config/get"), M::Exact, A::Session, true, [](HttpExchange &e) { config(e); }});
        router.add({"POST", QStringLiteral("/mail/sendlink"), M::Exact, A::Session, true, [](HttpExchange &e) { mail(e); }});
        // Echoes the id without looking it up: one that names no node is answered with 200 too.
        router.add({"GET", QStringLiteral("/view/preview/v2/preview_router_cad"), M::Exact, A::Session, true,
                    [](HttpExchange &e) { e.json(200, QJsonObject{{QStringLiteral("neid"), e.param(QStringLiteral("neid"))}}); }});
        router.add({"GET", QStringLiteral("/client/apple/mac/nimbrabox_version.plist"), M::Exact, A::Public, true,
                    [this](HttpExchange &e) { manifest(e); }});
        router.add({"GET", PackagePrefix, M::Prefix, A::Public, true, [this](HttpExchange &e) { package(e); }});
        router.add({"GET", QStringLiteral("/st.gif"), M::Exact, A::Public, true, [](HttpExchange &e) { pixel(e); }});
    }

private:
    // Points back at this service, under the host name the client used.
    static void region(HttpExchange &e)
    {
        const QString base = e.baseUrl();
        const int split = base.indexOf(QLatin1String("://")) + 3;
        e.json(200, QJsonObject{{QStringLiteral("protocol"), base.left(split)}, {QStringLiteral("domain"), base.mid(split)},
                                {QStringLiteral("id"), QStringLiteral("1")}, {QStringLiteral("name"), QStringLiteral("local")},
                                {QStringLiteral("weight"), QStringLiteral("1")}});
    }

    static void config(HttpExchange &e)
    {
        const QString name = e.param(QStringLiteral("name"));
        // A request for one name gets a list of one entry. A name other than file_lock_type gets
        // an empty value, not an error.
        if (!name.isEmpty()) {
            const QString value = name == QLatin1String("file_lock_type") ? QStringLiteral("1") : QString();
            e.json(200, QJsonArray{QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("value"), value}}});
            return;
        }
        static const char *const Style[][2] = {
            {"custom_company_space_zh_name", "企业空间"}, {"custom_my_space_zh_name", "个人空间"},
            {"custom_default_selected_node", "ent"}, {"custom_preview_type", "1"},
            {"custom_company_space_en_name", "Company space"}, {"custom_my_space_en_name", "My space"},
            {"custom_main_logo", ""}, {"custom_main_color", "#3d7eff"},
        };
        QJsonArray list;
        // Ids follow the position in the table, from 1, so an entry inserted in the middle
        // renumbers those after it.
        int id = 1;
        for (const auto &item : Style) {
            list.append(QJsonObject{{QStringLiteral("configId"), id++}, {QStringLiteral("name"), QString::fromUtf8(item[0])},
                                    {QStringLiteral("value"), QString::fromUtf8(item[1])}});
        }
        e.json(200, list);
    }

    // Sends nothing: it checks that both parameters are filled and reports the address back as the
    // recipient.
    static void mail(HttpExchange &e)
    {
        const QString email = e.param(QStringLiteral("email"));
        if (email.isEmpty() || e.param(QStringLiteral("link")).isEmpty()) {
            e.fail(badRequest(QStringLiteral("A mail needs \"email\" and \"link\"")));
            return;
        }
        e.json(200, QJsonObject{{QStringLiteral("version"), 0}, {QStringLiteral("user"), QJsonArray{email}}});
    }

    void manifest(HttpExchange &e)
    {
        // Works on a copy, so the defaults added below stay out of the context. They fill absent
        // keys only; a key present with an empty value is kept.
        QJsonObject keys = m_context.manifest();
        if (!keys.contains(QStringLiteral("updatePage")))
            keys.insert(QStringLiteral("updatePage"), e.baseUrl() + QStringLiteral("/download"));
        // A package set on the service is named with its digest, unless the
        // keys name their own (tests point at another host or a wrong digest).
        if (const auto package = m_context.updatePackage()) {
            if (!keys.contains(QStringLiteral("url"))) {
                // Encoded so that the name stays a single path segment: "a b.zip" becomes
                // "a%20b.zip", and a slash in it becomes "%2F".
                keys.insert(QStringLiteral("url"), e.baseUrl() + PackagePrefix + QLatin1Char('/')
                                                       + QString::fromLatin1(QUrl::toPercentEncoding(package->name)));
            }
            if (!keys.contains(QStringLiteral("sha256")))
                keys.insert(QStringLiteral("sha256"), package->sha256);
        }
        QByteArray text;
        QXmlStreamWriter xml(&text);
        xml.setAutoFormatting(true);
        xml.writeStartDocument();
        xml.writeStartElement(QStringLiteral("plist"));
        xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
        xml.writeStartElement(QStringLiteral("dict"));
        // A plist dict is a flat run of key and value elements, so each pass must write exactly
        // one of each. Booleans become an empty true or false element; numbers are written as
        // strings, 2.5 as "2.5".
        for (auto it = keys.constBegin(); it != keys.constEnd(); ++it) {
            xml.writeTextElement(QStringLiteral("key"), it.key());
            if (it.value().isBool())
                xml.writeEmptyElement(it.value().toBool() ? QStringLiteral("true") : QStringLiteral("false"));
            else
                xml.writeTextElement(QStringLiteral("string"), it.value().isDouble() ? QString::number(it.value().toDouble())
                                                                                     : it.value().toString());
        }
        xml.writeEndElement();
        xml.writeEndElement();
        xml.writeEndDocument();
        e.raw(200, text, "application/x-plist");
    }

    void package(HttpExchange &e)
    {
        // Fetched once, so the name checked and the content sent belong to the same package.
        const auto package = m_context.updatePackage();
        // The route matches by prefix, so the rest of the path is compared here, with its leading
        // slash. No package set and a wrong name give the same 404.
        if (!package || e.subPath() != QLatin1Char('/') + package->name) {
            e.fail(notFound(QStringLiteral("No such package")));
            return;
        }
        e.raw(200, package->content, "application/octet-stream");
    }

    static void pixel(HttpExchange &e)
    {
        // Decoded on the first request and shared by later ones; initialising a static local is
        // thread-safe, which matters as requests run on several threads.
        static const QByteArray Gif = QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");
        e.raw(200, Gif, "image/gif");
    }

    // Not owned; must outlive this object.
    ServiceContext &m_context;
};

} // namespace

// The caller has to keep the returned pointer while the routes are in use: it owns the object
// behind the handlers, and still destroys it as a MiscRoutes despite the void type.
std::shared_ptr<void> installMiscRoutes(Router &router, ServiceContext &context)
{
    return std::make_shared<MiscRoutes>(router, context);
}
