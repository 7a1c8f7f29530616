#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

// An installer package that the update manifest names: its address and the
// SHA-256 its bytes must have. When the user accepts the update, the handler
// the application installs downloads it; without a handler, or when the
// manifest names no package, the update page opens instead.
struct NDUpdatePackage
{
    QUrl url;
    QString sha256;   // 64 lower-case hexadecimal digits

    // The manifest's "url" and "sha256"; nothing unless both are present and
    // the digest is 64 hexadecimal digits.
    static std::optional<NDUpdatePackage> fromManifest(const QVariantMap &manifest);

    // Called on the main thread. An empty handler removes it.
    using Handler = std::function<void(const NDUpdatePackage &)>;
    static void setHandler(Handler handler);
    static Handler handler();
};
