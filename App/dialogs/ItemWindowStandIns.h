#pragma once

#include "Entry.h"
#include "KRWindowController.h"

class QLabel;

// The item windows the favourites page opens by class name (a file's and a
// folder's properties, a file's versions) until their own windows are
// built: each names the item it was given, so the page's calls land somewhere
// a user can see.
class ItemWindowStandIn : public KRWindowController
{
    Q_OBJECT

public:
    explicit ItemWindowStandIn(const QString &titleKey, QWidget *parent = nullptr);

    Q_INVOKABLE void setMBoxData(const Entry &entry);
    const Entry &mBoxData() const { return m_entry; }

protected:
    void windowDidLoad() override;

private:
    QString m_titleKey;
    Entry m_entry;
    QLabel *m_name = nullptr;
    QLabel *m_place = nullptr;
};

class FilePropertyWindowController : public ItemWindowStandIn
{
    Q_OBJECT

public:
    explicit FilePropertyWindowController(QWidget *parent = nullptr) : ItemWindowStandIn(QStringLiteral("zProperty"), parent) {}
};

class DirectoryPropertyWindowController : public ItemWindowStandIn
{
    Q_OBJECT

public:
    explicit DirectoryPropertyWindowController(QWidget *parent = nullptr) : ItemWindowStandIn(QStringLiteral("zProperty"), parent) {}
};

class FileHistoryWindowController : public ItemWindowStandIn
{
    Q_OBJECT

public:
    explicit FileHistoryWindowController(QWidget *parent = nullptr) : ItemWindowStandIn(QStringLiteral("Version"), parent) {}
};
