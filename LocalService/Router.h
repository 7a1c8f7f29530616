#pragma once

#include "HttpExchange.h"

#include <functional>
#include <vector>

using RouteHandler = std::function<void(HttpExchange &)>;

struct Route
{
    enum class Access { Public, Session };
    enum class Match { Exact, Prefix };  // Prefix: the path itself or anything below it

    QByteArray method;
    QString path;
    Match match = Match::Exact;
    Access access = Access::Session;
    bool formBody = true;                // false: the body is raw bytes (chunk upload)
    RouteHandler handler;
    bool storesBlock = false;            // the body is a block, stored while it arrives
    bool largeBody = false;              // the form may list many blocks: it may be as large as a block
    bool readsOnly = false;              // changes nothing: runs beside the writers (MetaDatabase::Reading)
};

// The operation table: the most specific matching route wins.
class Router
{
public:
    void add(Route route) { m_routes.push_back(std::move(route)); }
    const Route *find(const QByteArray &method, const QString &path) const;

private:
    std::vector<Route> m_routes;
};
