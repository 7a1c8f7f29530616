#pragma once

#include <QString>

// What the transfer engines need to reach the service: the API base URL, the
// file server of the user's region (block transfers) and the session id.
class NetworkParam
{
public:
    NetworkParam() = default;
    NetworkParam(const QString &server, const QString &fileServer, const QString &sessionId)
        : server(server), fileServer(fileServer), sessionId(sessionId) {}

    static NetworkParam initWithServer(const QString &server, const QString &fileServer, const QString &sessionId)
    {
        return NetworkParam(server, fileServer, sessionId);
    }
    void setFileServer(const QString &value) { fileServer = value; }

    QString server;
    QString fileServer;
    QString sessionId;
};
