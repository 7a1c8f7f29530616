/*
 * Keeps HTML pages in memory by path and serves them over a public GET route. A mutex covers the
 * table because tests change it while request threads read it.
 */
#include "TestPages.h"

void TestPages::set(const QString &path, const QByteArray &html)
{
    std::lock_guard lock(m_mutex);
    if (html.isEmpty())
        m_pages.remove(path);
    else
        m_pages.insert(path, html);
}

std::optional<QByteArray> TestPages::find(const QString &path) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_pages.constFind(path);
    if (found == m_pages.constEnd())
        return std::nullopt;
    return *found;
}

std::shared_ptr<void> installTestPageRoutes(Router &router, TestPages &pages)
{
    // The handler keeps a reference to pages, which must therefore outlive the router's use of
    // this route.
    router.add({"GET", QString::fromLatin1(TestPages::Prefix), Route::Match::Prefix, Route::Access::Public, true,
                [&pages](HttpExchange &e) {
                    QString path = e.subPath();
                    // Pages are stored without a leading slash, so "/bridge.html" is looked up as
                    // "bridge.html".
                    if (path.startsWith(QLatin1Char('/')))
                        path.remove(0, 1);
                    const std::optional<QByteArray> page = pages.find(path);
                    if (!page) {
                        e.fail(Failure{404, QStringLiteral("not found"), QStringLiteral("No test page %1").arg(path)});
                        return;
                    }
                    e.raw(200, *page, "text/html;charset=UTF-8");
                }});
    return nullptr;
}
