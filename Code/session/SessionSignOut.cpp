/*
 * Gathers sign-out requests into one round: signOut() queues the steps and asks the server, and
 * finish() runs the queued steps around the local logout.
 */
#include "SessionSignOut.h"

#include "HttpResponse.h"
#include "NBLog.h"
#include "NDNewSeverApi.h"
#include "NDUserSession.h"

SessionSignOut &SessionSignOut::shared()
{
    static SessionSignOut signOut;
    return signOut;
}

void SessionSignOut::signOut(Step beforeLocal, Step done)
{
    // Queued before the check for a round under way, so that a joining request's steps are not
    // lost.
    if (beforeLocal)
        m_beforeLocal << std::move(beforeLocal);
    if (done)
        m_done << std::move(done);
    if (m_underWay)
        return;
    m_underWay = true;
    NDUserSession *session = NDUserSession::shareUserSession();
    if (session->sessionid().isEmpty()) {
        // Runs the steps and the local logout before signOut() returns.
        finish();
        return;
    }
    NBLogInfo(QStringLiteral("logging out"));
    session->getNDNewServerApi()->userLogout([this](const SessionResponse &answer) {
        if (answer.errorInfo)
            NBLogWarning(QStringLiteral("the server's logout failed: %1").arg(answer.errorInfo->message));
        finish();
    });
}

void SessionSignOut::finish()
{
    // Taken before they run: a step may ask again, and that is a new request.
    const QList<Step> before = std::exchange(m_beforeLocal, {});
    const QList<Step> after = std::exchange(m_done, {});
    for (const Step &step : before)
        step();
    NDUserSession::shareUserSession()->logout();
    // Cleared before the done steps, so that one calling signOut() starts a new round.
    m_underWay = false;
    for (const Step &step : after)
        step();
}
