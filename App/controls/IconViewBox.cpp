/*
 * Shows one entry as an icon with its name and turns presses into actions. setRepresentedObject()
 * fills the labels from the entry, and layoutParts() places them whenever the box is resized. Both
 * press handlers end in pressed(), where the click counter decides: a first press is posted for
 * the collection view, a second one opens the stored entry through the window.
 */
#include "IconViewBox.h"

#include "CellGeometry.h"
#include "CellTextField.h"
#include "ControlImages.h"
#include "MainCollectionView.h"
#include "MainWindowOperations.h"
#include "NDUtilInterface.h"

#include <QFileInfo>
#include <QFrame>
#include <QLabel>

IconViewBox::IconViewBox(QWidget *parent)
    : QWidget(parent), m_iconDescription(new QLabel(this)), m_textField(new CellTextField(this)),
      m_imageView(new QLabel(this)), m_deletedLine(new QFrame(this))
{
    // The badge sits on top of the icon.
    m_iconDescription->raise();
    m_textField->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_deletedLine->setFrameShape(QFrame::NoFrame);
    m_deletedLine->setAutoFillBackground(true);
    QPalette line = m_deletedLine->palette();
    line.setColor(QPalette::Window, QColor(90, 90, 90));
    m_deletedLine->setPalette(line);
    for (QWidget *part : std::initializer_list<QWidget *>{m_iconDescription, m_textField, m_imageView, m_deletedLine})
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_iconDescription->setScaledContents(true);
    m_imageView->setScaledContents(true);
    m_iconDescription->hide();
    m_deletedLine->hide();
    resize(CellGeometry::IconBoxSize);
    // A widget not yet shown gets its resize event only when it is, so the parts are placed here
    // for the time before.
    layoutParts();
}

void IconViewBox::setRepresentedObject(const std::optional<Entry> &entry)
{
    if (!entry)
        return;
    m_entry = entry;
    const bool shared = !entry->deliveryCode.isEmpty();
    if (shared)
        m_iconDescription->setPixmap(ControlImages::image(QStringLiteral("fileType-link"), QSize(20, 20)));
    // Set on every call, so a badge from an earlier entry goes away when the new one has no
    // delivery code.
    m_iconDescription->setVisible(shared);
    m_imageView->setPixmap(ControlImages::image(NDUtil::getImageName(*entry), QSize(64, 64)));
    const QString path = entry->path.toText();
    const QString name = QFileInfo(path).fileName();
    // "/team/plan.txt" shows as "plan.txt"; a path such as "/" has no file name and is shown
    // whole.
    m_textField->setText(name.isEmpty() ? path : name);
    m_textField->setToolTip(m_textField->text());
    // The strike line shows for the value 1 alone.
    m_deletedLine->setVisible(entry->isDeleted.toLongLong() == 1);
}

void IconViewBox::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutParts();
}

void IconViewBox::layoutParts()
{
    using namespace CellGeometry;
    m_imageView->setGeometry(toWidget(iconImage(), size()));
    m_iconDescription->setGeometry(toWidget(iconBadge(), size()));
    m_textField->setGeometry(toWidget(iconText(), size()));
    m_deletedLine->setGeometry(toWidget(iconDeletedLine(), size()));
}

void IconViewBox::mousePressEvent(QMouseEvent *event)
{
    pressed(event);
}

void IconViewBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt's name for the second press of a double click.
    pressed(event);
}

void IconViewBox::pressed(QMouseEvent *event)
{
    // Passed on as well: the collection view below selects the item.
    event->ignore();
    if (event->button() != Qt::LeftButton)
        return;
    // Other buttons have returned by now, so they are not counted as part of a double click.
    const int count = m_clicks.press(event);
    if (count == 1) {
        QWidget *view = this;
        // Looks for the nearest collection view above, so that the click is posted for the view
        // and not for this box. A box used outside such a view posts for itself.
        for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
            if (qobject_cast<MainCollectionView *>(up)) {
                view = up;
                break;
            }
        }
        postCollectionClick(view, event->modifiers());
        return;
    }
    // A double click on a box that was never given an entry has nothing to open.
    if (count == 2 && m_entry) {
        // The window need not implement MainWindowOperations; if it doesn't, the double click has
        // no effect.
        if (auto *window = dynamic_cast<MainWindowOperations *>(this->window()))
            window->openFileOrDirectoryByDoubleClick(*m_entry);
    }
}
