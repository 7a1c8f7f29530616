#pragma once

#include "NDConfigInfoModel.h"

#include <QString>
#include <QUrl>

#include <optional>

// Which origins are the service: the configured server host and the file
// server of the user's region (same scheme, host and port). Only they receive
// the session cookie, the second-factor cookie and the CSRF parameter "S",
// and only their certificate errors may be accepted, when the user default
// "AllowUntrustedCertificates" is set.
namespace NDServerTrust {

// The configured server host ("1" stands for the bundled default address).
QString configuredServer();
// The same, of a configuration read already.
QString configuredServer(const std::optional<NDConfigInfoModel> &config);
// The region's file server, announced when the region answer arrives. It
// stays the service only while the server that announced it is the
// configured one, and until it is forgotten (at logout).
void setRegionFileServer(const QString &fileServer);
void forgetRegionFileServer();
QString regionFileServer();

bool isServerOrigin(const QUrl &url);
// The same, against the given configured server host.
bool isServerOrigin(const QUrl &url, const QString &configuredServer);
bool allowsUntrustedCertificate(const QUrl &url);

} // namespace NDServerTrust
