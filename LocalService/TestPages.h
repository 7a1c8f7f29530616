#pragma once

#include "Router.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>

// Pages a test puts up under "/test-pages/...": what a page of the server
// would do, reduced to what the test needs. Served without a session.
class TestPages
{
public:
    static constexpr const char *Prefix = "/test-pages";

    // path below the prefix, e.g. "bridge.html"; empty html removes the page
    void set(const QString &path, const QByteArray &html);
    std::optional<QByteArray> find(const QString &path) const;

private:
    mutable std::mutex m_mutex;
    QHash<QString, QByteArray> m_pages;
};

std::shared_ptr<void> installTestPageRoutes(Router &router, TestPages &pages);
