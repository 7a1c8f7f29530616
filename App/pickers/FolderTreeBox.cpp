/*
 * Builds the group box and tree under the given parent and connects a new data source to the tree,
 * which the caller must keep.
 */
#include "FolderTreeBox.h"

#include <QGroupBox>
#include <QTreeView>
#include <QVBoxLayout>

FolderTreeBox makeFolderTreeBox(QWidget *parent)
{
    FolderTreeBox picker;
    picker.box = new QGroupBox(parent);
    picker.tree = new QTreeView(picker.box);
    picker.tree->setHeaderHidden(true);
    picker.source = std::make_unique<DataSource>();
    picker.source->setOutlineView(picker.tree);
    auto *layout = new QVBoxLayout(picker.box);
    layout->addWidget(picker.tree);
    return picker;
}
