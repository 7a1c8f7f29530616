#pragma once

#include <QByteArray>

namespace httplib { struct Request; }

// httplib keeps the socket of a request to itself; these reach it through the
// request's two ports.
namespace ConnectionSocket {

// The descriptor of the request's connection, or -1.
int find(const httplib::Request &request);
// Ends the connection at once, so the client sees it close without an answer.
void drop(const httplib::Request &request);

} // namespace ConnectionSocket
