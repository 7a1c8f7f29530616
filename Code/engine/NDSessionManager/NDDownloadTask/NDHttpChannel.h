#pragma once

#include "NDSessionManager.h"
#include "NDURLRequest.h"

#include <functional>

// Sends a request and its body straight from memory on a kept-alive HTTP/1.1
// connection of the calling thread, and waits for the whole answer; every
// wait (connecting, sending, each part of the answer) is bounded by the
// request's time-out, and the whole exchange by its deadline. What the server
// may send is bounded too: the answer's framing (interim answers, head, chunk
// lines, trailers) to 64 KiB together, its body to the request's answer limit.
//
// Why not the network access manager: it hands an upload body from the
// sending thread to its own HTTP thread 16 KiB at a time, each piece a round
// trip between the two threads, so a 4 MiB chunk takes tens of milliseconds
// however fast the link is. Here the body is written to the socket by the
// thread that holds it, without a copy.
//
// Only for requests that go straight to their host (http or https without a
// proxy); the rest go through the access manager. Redirects are not followed:
// a redirecting answer is handed back as it is. Cookies that the answer sets
// reach the shared cookie store, as they do through the access manager.
namespace NDHttpChannel {

bool canSend(const NDURLRequest &request);
// On any thread, without an event loop. A connection kept from an earlier
// request that turns out closed before any byte of the answer arrived is
// replaced, and the request sent again when it is resendable (a GET, a block,
// a query); any other request (a commit) fails instead of reaching the
// service twice. `meanwhile`, when given, runs once on the calling thread
// while the service works on the request: after it went out, before its
// answer is read. When the request never goes out, it runs before the call
// returns.
NDSessionAnswer sendAndWait(const NDURLRequest &request, const std::function<void()> &meanwhile = {});

} // namespace NDHttpChannel
