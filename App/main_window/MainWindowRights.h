#pragma once

#include "Entry.h"

#include <QList>
#include <QString>

// What the rights of the folder on show and of the selection allow in the
// main window: the toolbar's six buttons and the items of its menus. Pure
// decisions over a snapshot, so the window only applies them.
struct GatingState
{
    QList<Entry> selection;
    std::optional<Entry> shown;          // the folder on show
    QString spacePathType;               // "ent", "self", ...
    int spaceType = 0;
    bool administrator = false;
    bool hasSyncFolder = false;          // the user keeps a sync folder already
    QString previewType;                 // the style's custom_preview_type
    bool hasBrowse = false;              // there is a current browse step
    bool includesDeleted = false;        // that step lists deleted items
};

struct ToolbarState
{
    bool upload = true;
    bool createFolder = true;
    bool download = true;
    bool preview = true;
    bool shareLink = true;
    bool remove = true;   // the delete button
    bool operator==(const ToolbarState &) const = default;
};

// One menu item: the key of its title and the operation it calls, which is
// also its QAction's objectName; an empty title is a separator.
struct MenuChoice
{
    QString titleKey;
    QString operation;
    QString keyEquivalent;
    QString image;
    bool isSeparator() const { return titleKey.isEmpty(); }
    bool operator==(const MenuChoice &) const = default;
};

class MainWindowRights
{
public:
    static ToolbarState handlePrivilege(const GatingState &state);

    static bool canShowMenuCopyMove(const GatingState &state);
    static bool canShowMenuRename(const GatingState &state);
    static bool canShowMenuFileHistory(const GatingState &state);
    static bool canShowMenuPrepertys(const GatingState &state);
    static bool canShowMenuDownload(const GatingState &state);
    static bool canShowMenuShareDelivary(const GatingState &state);
    static bool canShowMenuOpenFolder(const GatingState &state);
    static bool canShowMenupreview(const GatingState &state);
    static bool canShowMenuDelete(const GatingState &state);
    static bool canShowMenuShowDelete(const GatingState &state);
    static bool canShowMenuRestoreAndDeleteForever(const GatingState &state);

    static QList<MenuChoice> onMoreClicked(const GatingState &state);
    static QList<MenuChoice> onBlankClicked(const GatingState &state);
    static QList<MenuChoice> onSingleClicked(const GatingState &state);
    static QList<MenuChoice> onMultipleClicked(const GatingState &state);
    // The views' context menu by how many rows the click counts.
    static QList<MenuChoice> contextMenu(const GatingState &state, int count);

    // Whether the path is one the preview can show.
    static bool isSuitPreview(const QString &path);
    // An entry directly under its space's root.
    static bool isTopLevel(const Entry &entry);
};
