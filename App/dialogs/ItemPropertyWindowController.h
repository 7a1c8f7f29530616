#pragma once

#include "EntryWindowController.h"

#include <QList>

#include <utility>

class QFormLayout;
class QLabel;

// What the file and folder properties windows have in common: the entry
// shown in a form of labelled rows, and the one question to the server that
// completes it. A failed answer changes nothing and tells nobody; one that
// arrives after the window closed is dropped. Server texts are shown as plain
// text. The window answers nobody. Main thread only.
class ItemPropertyWindowController : public EntryWindowController
{
    Q_OBJECT

public:
    void translateLanguage();

protected:
    ItemPropertyWindowController(const char *titleKey, QWidget *parent);

    // Subclasses add their rows and size the window, then call the base.
    void windowDidLoad() override;
    void changeEvent(QEvent *event) override;

    // A row of the form: a label titled by a string-table key and a value
    // that shows server text as it is (never as markup) and can be selected
    // and copied. Only a long text (a description) wraps; it keeps a width
    // to wrap in.
    void addRow(const char *labelKey, QLabel *&label, QLabel *&value, const char *valueName, bool wraps = false);

    // The handler of the server's answer, run only for an answer without an
    // error that finds the window still open.
    template <class Answer, class Handler>
    auto whenAnswered(Handler handler)
    {
        return whileOpen<Answer>([handler = std::move(handler)](const Answer &answer) {
            if (!answer.errorInfo)
                handler(answer);
        });
    }

private:
    const char *m_titleKey;
    QFormLayout *m_form = nullptr;
    QList<std::pair<const char *, QLabel *>> m_labels;
};
