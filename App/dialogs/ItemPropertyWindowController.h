#pragma once

#include "Entry.h"
#include "KRWindowController.h"

#include <QList>
#include <QPointer>

#include <utility>

class QFormLayout;
class QLabel;

// What the file and folder properties windows have in common: the entry the
// opener hands over (before the window loads or after), shown once in a form
// of labelled rows, and the one question to the server that completes it. A
// failed answer changes nothing and tells nobody; one that arrives after the
// window closed is dropped. Server texts are shown as plain text. The window
// answers nobody. Main thread only.
class ItemPropertyWindowController : public KRWindowController
{
    Q_OBJECT

public:
    Q_INVOKABLE void setMBoxData(const Entry &entry);
    const Entry &mBoxData() const { return m_entry; }

    // The server's answer is on its way.
    bool isAsking() const { return m_asking; }

    void translateLanguage();

protected:
    ItemPropertyWindowController(const char *titleKey, QWidget *parent);

    // Subclasses add their rows and size the window, then call the base.
    void windowDidLoad() override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

    // A row of the form: a label titled by a string-table key and a value
    // that shows server text as it is (never as markup) and can be selected
    // and copied. Only a long text (a description) wraps; it keeps a width
    // to wrap in.
    void addRow(const char *labelKey, QLabel *&label, QLabel *&value, const char *valueName, bool wraps = false);

    // Shows the entry in the loaded window, once per hand-over.
    virtual void fillEntry() = 0;

    // The handler of the server's answer, run only for an answer without an
    // error that finds the window still open.
    template <class Answer, class Handler>
    auto whileOpen(Handler handler)
    {
        m_asking = true;
        return [self = QPointer<ItemPropertyWindowController>(this), handler = std::move(handler)](const Answer &answer) {
            if (!self)
                return;
            self->m_asking = false;
            // A closed window has nobody to show the answer to.
            if (self->m_closed || answer.errorInfo)
                return;
            handler(answer);
        };
    }

    Entry m_entry;

private:
    void fill();

    const char *m_titleKey;
    QFormLayout *m_form = nullptr;
    QList<std::pair<const char *, QLabel *>> m_labels;
    bool m_hasEntry = false;
    bool m_filled = false;
    bool m_asking = false;
    bool m_closed = false;
};
