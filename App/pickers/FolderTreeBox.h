#pragma once

#include "DataSource.h"

#include <memory>

class QGroupBox;
class QTreeView;
class QWidget;

// The cloud-folder picker of the windows that choose a destination folder: a
// group box (its title is the window's) holding the folder tree, and the data
// source that fills the tree. The window owns the source; the widgets belong
// to the parent.
struct FolderTreeBox
{
    QGroupBox *box = nullptr;
    QTreeView *tree = nullptr;
    std::unique_ptr<DataSource> source;
};

FolderTreeBox makeFolderTreeBox(QWidget *parent);
