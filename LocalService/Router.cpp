/*
 * Picks the route for a request: a hit on an Exact route ends the search, otherwise the longest
 * matching path wins.
 */
#include "Router.h"

const Route *Router::find(const QByteArray &method, const QString &path) const
{
    const Route *best = nullptr;
    for (const Route &route : m_routes) {
        if (route.method != method)
            continue;
        const bool exact = path == route.path;
        const bool below = route.match == Route::Match::Prefix && path.startsWith(route.path)
            && (route.path.endsWith(QLatin1Char('/')) || path.at(route.path.size()) == QLatin1Char('/'));
        if (!exact && !below)
            continue;
        if (exact && route.match == Route::Match::Exact)
            return &route;
        // Only a strictly longer path replaces the best, so the earlier of two equals stays.
        if (!best || route.path.size() > best->path.size())
            best = &route;
    }
    return best;
}
