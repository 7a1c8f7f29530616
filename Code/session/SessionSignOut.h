#pragma once

#include <QList>

#include <functional>

// Signing the user out: the server first, then the session here, exactly once
// however many ask at the same time (the tray, the settings window, the web
// main window's page, an expired session). Whatever the server answers, the
// user is signed out locally: the user asked to leave.
//
// A request that arrives while one is under way joins it: its steps run with
// the first request's, and the server hears one logout. `beforeLocal` steps
// run after the server's answer and before the session posts "Logout" (for
// what an observer of "Logout" must not see any more, such as a remembered
// automatic sign-in); `done` steps run after it.
//
// Without a session id there is nothing to tell the server: the session is
// signed out locally at once. Main thread only, like the server's answers.
class SessionSignOut
{
public:
    using Step = std::function<void()>;

    static SessionSignOut &shared();

    void signOut(Step beforeLocal = {}, Step done = {});
    bool isUnderWay() const { return m_underWay; }

    SessionSignOut(const SessionSignOut &) = delete;
    SessionSignOut &operator=(const SessionSignOut &) = delete;

private:
    SessionSignOut() = default;
    void finish();

    bool m_underWay = false;
    QList<Step> m_beforeLocal;
    QList<Step> m_done;
};
