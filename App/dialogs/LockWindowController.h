#pragma once

#include "Entry.h"
#include "KRWindowController.h"

#include <QPointer>
#include <QStringList>

class EntryResponse;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

// The dialog that locks one remote file, for a chosen time or without
// limit. The opener hands over the file and a delegate, an object with the
// slot RefreshMetaListDelegate(), told when its folder should be reloaded.
//
// OK first asks the server for the file's record: a lock taken by anyone
// since the list was loaded leaves the dialog open with nothing sent (a
// failed question sends the lock all the same). The lock's answer is told
// to the user, the delegate reloads and the dialog closes. Main thread only.
class LockWindowController : public KRWindowController
{
    Q_OBJECT

public:
    explicit LockWindowController(QWidget *parent = nullptr);

    void setEntry(const Entry &entry) { m_entry = entry; }
    Entry entry() const { return m_entry; }
    void setDelegate(QObject *delegate) { m_delegate = delegate; }
    // The lock time sent, in seconds; "-1" locks without limit.
    QString timeString() const { return m_timeString; }
    // The seconds of each duration of the pop-up, by position.
    static const QStringList &durations();

    QCheckBox *settingButton() const { return m_settingButton; }
    QComboBox *selectTimeButton() const { return m_selectTimeButton; }
    QLabel *durationTextfield() const { return m_durationTextfield; }
    QLabel *remindTextField() const { return m_remindTextField; }
    QLabel *titleFiled() const { return m_titleFiled; }
    QPushButton *determineButton() const { return m_determine; }

public Q_SLOTS:
    void settingTime(bool on);
    void selectTime();
    void determine();

protected:
    void windowDidLoad() override;

private:
    void translateLanguage();
    void determineTime();
    void golock();
    void lockAnswered(const EntryResponse &answer);

    Entry m_entry;
    QPointer<QObject> m_delegate;
    QString m_timeString = QStringLiteral("-1");
    bool m_sending = false;
    QLabel *m_titleFiled = nullptr;
    QLabel *m_remindTextField = nullptr;
    QCheckBox *m_settingButton = nullptr;
    QLabel *m_durationTextfield = nullptr;
    QComboBox *m_selectTimeButton = nullptr;
    QPushButton *m_determine = nullptr;
};
