/*
 * Copies the common part of a response and reads a region's server address.
 */
#include "HttpResponse.h"

#include "NDDictionaryHelper.h"

void HttpResponse::setHttpResponse(const HttpResponse &other)
{
    // Fields added by a subclass are left untouched.
    response = other.response;
    status_code = other.status_code;
    errorInfo = other.errorInfo;
}

void RegionResponse::setRegion(const QVariant &region)
{
    const QVariantMap d = region.toMap();
    const auto text = [&d](const char *key) { return nd_stringValueForKey(d, QLatin1String(key), QString()); };
    domain = text("domain");
    regionId = text("id");
    name = text("name");
    protocol = text("protocol");
    weight = text("weight");
    // Joined without a separator, after both parts are set.
    serverPath = protocol + domain;
}
