#pragma once

#include <QMetaType>
#include <QString>

// One progress report of a long job, the object of "refresh_modal_progress".
// A value: the poster keeps nothing of it, so it may cross threads freely.
class RefreshModel
{
public:
    RefreshModel() = default;
    RefreshModel(const QString &text, qint32 all, qint32 current)
        : m_text(text), m_all(all), m_current(current)
    {
    }

    QString text() const { return m_text; }
    void setText(const QString &text) { m_text = text; }
    qint32 all() const { return m_all; }
    void setAll(qint32 all) { m_all = all; }
    qint32 current() const { return m_current; }
    void setCurrent(qint32 current) { m_current = current; }
    // Empty means "leave the count beside the bar as it is".
    QString progressText() const { return m_progressText; }
    void setProgressText(const QString &progressText) { m_progressText = progressText; }

private:
    QString m_text;
    qint32 m_all = 0;
    qint32 m_current = 0;
    QString m_progressText;
};

Q_DECLARE_METATYPE(RefreshModel)

inline const QString kRefreshModalProgress = QStringLiteral("refresh_modal_progress");
