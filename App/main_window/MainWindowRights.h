#pragma once

#include "Entry.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>

// What the rules read of a selection: how many records it holds, the first
// of them (the rules for one record read it whole) and, for each check the
// rules make of every record, how many records fail it. The window reads
// these from counts kept per row, so a selection of a whole large folder
// costs what a selection of two does.
struct SelectionFacts
{
    // The per-record checks, as the bits a record that fails them carries.
    enum Check : quint16 {
        Deleted = 1 << 0,
        Team = 1 << 1,
        SharedTopLevelOutsideSelf = 1 << 2,
        NoDownloadRight = 1 << 3,       // the access bit alone
        NoLinkRight = 1 << 4,           // upload or download link for a folder, download link for a file
        NoDeleteRight = 1 << 5,         // the access bit alone
        CopyRefused = 1 << 6,           // the bit and the top-level rule
        MoveRefused = 1 << 7,
        DownloadRefused = 1 << 8,       // deleted or without the bit
        DeleteRefused = 1 << 9,         // the whole delete rule
        UploadRefused = 1 << 10,        // share roots, or without the bit
    };
    static constexpr int CheckCount = 11;
    using Counts = std::array<int, CheckCount>;

    int count = 0;
    std::optional<Entry> first;
    Counts failing{};

    bool isEmpty() const { return count == 0; }
    int size() const { return count; }
    // How many selected records fail the check; none when nothing is selected.
    int failures(Check check) const;
    bool anyFails(Check check) const { return failures(check) > 0; }

    // The checks one record fails, for the signed-in user.
    static quint16 checksOf(const Entry &entry);
    // Adds one record's failures to the counts.
    static void addTo(Counts &counts, quint16 checks);
    // The facts of a list of records, checked one by one.
    static SelectionFacts of(const QList<Entry> &entries);
};

// What the rights of the folder on show and of the selection allow in the
// main window: the toolbar's six buttons and the items of its menus. Pure
// decisions over a snapshot, so the window only applies them.
struct GatingState
{
    SelectionFacts selection;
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

// The lock button and the unlock button shown in its place: both act on
// exactly one selected file, so neither offers itself for anything else.
struct LockButtons
{
    bool lockEnabled = false;
    bool unlockShown = false;
    bool operator==(const LockButtons &) const = default;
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
    static LockButtons lockButtons(const SelectionFacts &selection);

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
