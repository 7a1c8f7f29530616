#pragma once

#include "Entry.h"
#include "NDURLRequest.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

// The server's web pages (preview, CAD and 3D viewers, the online editor, the
// thumbnail gallery) as URLs built from a remote entry, the Cookie text of
// the web views, the reachability watch and a few request and JSON helpers.
// Page URLs start with the configured server host; the CSRF token comes from
// what the signed-in session handed down (SessionParam).
namespace NDUtil {

// The platform's escaping of a whole URL fragment: UTF-8 percent-escapes for
// space, '"', '%', '<', '>', '\', '^', '`', '{', '|', '}', control and
// non-ASCII characters; every other character ("&", "=", "?", "/", ":", ","
// among them) stays.
QString stringByAddingPercentEscapes(const QString &text);

// The document preview router of the entry; type "doc" or "docs".
QString preview_router(const Entry &entry, const QString &type);
QString previewFile(const Entry &entry);
// As the "doc" router, "docs" when isIBMDOCS is set and the online editor
// opens the kind; its tail names the neid instead of the token.
QString previewFile(const Entry &entry, bool isIBMDOCS);
// kind 3: the "doc" router; 2: the CAD viewer; 1: the "docs" router when the
// online editor opens the kind; otherwise, and for other kinds, empty text.
QString previewUrl(int kind, const Entry &entry);
QString cadPreviewFile(const Entry &entry);
QString cadUrl(const Entry &entry);
QString preview3DFile(const Entry &entry);
QString previewCAD(const Entry &entry);
// The online editor's page of the entry.
QString previewFileIsOnlyIBMDOCS(const Entry &entry);
// The thumbnail gallery opened at the entry, listing `listCount` items.
QString previewImage(const Entry &entry, const QString &orderBy, long listCount);

bool isSuitPreviewWithEntry(const Entry &entry);
// An office kind, download and upload rights, and not locked.
bool canOnlineEditWithEntry(const Entry &entry);

// "X-NIMBRA-SESS-ID=<sid>;" (while a session is held), "language=en;" or
// "language=zh;", then "Client-Agent=<client identification>".
QString getCookie();
// Forgets the language cookie, so the next page load sends the current one.
void getNewSession();

// Subscribes to the reachability watch and starts it: the callback hears every
// change on the main thread, with 2 (Wi-Fi or Ethernet), 1 (cellular) or 0
// (not reachable). Returns the subscription (Reachability::unsubscribe).
int isNetWorkReachable(std::function<void(int)> callback);

// Form text whose values are NOT encoded: "key=value" of text values joined by
// "&", from a dictionary or a list of dictionaries; anything else gives "".
QString HTTPBodyWithParameters(const QVariant &params);
// GET of base + "/" + path (+ "?" + form text when parameters are given), escaped; 60 s.
NDURLRequest HTTPGETRequestForURL(const QString &path, const QVariant &params, const QString &baseUrl);
// POST of the escaped path resolved against the base, the form text as body; 60 s.
NDURLRequest HTTPPOSTRequestForURL(const QString &path, const QVariant &params, const QString &baseUrl);

// The configured language: 0 system, 1 Simplified Chinese, 2 English.
int currentLanguage();
// Compact JSON text of a dictionary or list; nothing for anything else.
std::optional<QString> jsonStringFromData(const QVariant &object);
// The decoded JSON; an invalid value (and a console line) when it is not JSON.
QVariant jsonObjectFromJson(const QString &text);

} // namespace NDUtil
