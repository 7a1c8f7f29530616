#pragma once

#include "Entry.h"
#include "KRWindowController.h"

#include <QPointer>

#include <utility>

// What the windows of one remote item have in common: the entry the opener
// hands over (before the window loads or after), shown once per hand-over,
// and the server's answers about it, which are dropped once the window has
// closed. Main thread only.
class EntryWindowController : public KRWindowController
{
    Q_OBJECT

public:
    Q_INVOKABLE void setMBoxData(const Entry &entry);
    const Entry &mBoxData() const { return m_entry; }

    // A server call of this window is on its way.
    bool isAsking() const { return m_pending > 0; }

protected:
    using KRWindowController::KRWindowController;

    void closeEvent(QCloseEvent *event) override;

    // Shows the entry in the loaded window: at once for an entry handed over
    // to a loaded window, else when the subclass has loaded it.
    virtual void fillEntry() = 0;

    bool hasEntry() const { return m_hasEntry; }
    bool isClosed() const { return m_closed; }

    // The handler of a server answer, run only when the answer finds the
    // window still open.
    template <class Answer, class Handler>
    auto whileOpen(Handler handler)
    {
        ++m_pending;
        return [self = QPointer<EntryWindowController>(this), handler = std::move(handler)](const Answer &answer) {
            if (!self)
                return;
            --self->m_pending;
            // A closed window has nobody to show the answer to.
            if (self->m_closed)
                return;
            handler(answer);
        };
    }

    Entry m_entry;

private:
    bool m_hasEntry = false;
    bool m_closed = false;
    int m_pending = 0;
};
