#include "RouteGroups.h"

#include <QFile>

namespace {

const char *const LoginPageFolder = "/view/login_client/";

// The sign-in page, the file-browser page and the preview page, with their
// scripts and styles, built into the service (see pages/ and the resource list in CMakeLists.txt).
class PageRoutes
{
public:
    PageRoutes(Router &router, const ServiceOptions &options)
    {
        static const struct { const char *path; const char *resource; const char *type; } Pages[] = {
            {"/view/page.js", "page.js", "text/javascript;charset=UTF-8"},
            {"/", "browser.html", "text/html;charset=UTF-8"},
            {"/view/browser/browser.js", "browser.js", "text/javascript;charset=UTF-8"},
            {"/view/browser/browser.css", "browser.css", "text/css;charset=UTF-8"},
            {"/view/browser/texts.js", "texts.js", "text/javascript;charset=UTF-8"},
            {"/view/browser/changes.js", "changes.js", "text/javascript;charset=UTF-8"},
            {"/view/browser/fileops.js", "fileops.js", "text/javascript;charset=UTF-8"},
            {"/view/login_client/login.html", "login.html", "text/html;charset=UTF-8"},
            {"/view/login_client/login.js", "login.js", "text/javascript;charset=UTF-8"},
            {"/view/login_client/login.css", "login.css", "text/css;charset=UTF-8"},
            {"/v2/preview_router", "preview.html", "text/html;charset=UTF-8"},
            {"/view/preview/preview.js", "preview.js", "text/javascript;charset=UTF-8"},
            {"/view/preview/preview.css", "preview.css", "text/css;charset=UTF-8"},
        };
        for (const auto &page : Pages) {
            if (!options.loginPage && QLatin1String(page.path).startsWith(QLatin1String(LoginPageFolder)))
                continue;
            // Read once: the resources never change while the service runs.
            QFile file(QStringLiteral(":/service_pages/") + QLatin1String(page.resource));
            const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            Q_ASSERT(!content.isEmpty());
            const char *type = page.type;
            router.add({"GET", QString::fromLatin1(page.path), Route::Match::Exact, Route::Access::Public, true,
                        [content, type](HttpExchange &e) {
                            e.raw(200, content, type);
                            // Sign-in and sign-out change what the pages show: never from a cache.
                            e.response().set_header("Cache-Control", "no-store");
                        }});
        }
    }
};

} // namespace

std::shared_ptr<void> installPageRoutes(Router &router, ServiceContext &context)
{
    return std::make_shared<PageRoutes>(router, context.options);
}
