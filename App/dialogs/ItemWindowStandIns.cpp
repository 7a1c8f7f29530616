/*
 * Shows the name and full path of an entry in a small window that is built on demand. Handing over
 * the entry is what loads the window.
 */
#include "ItemWindowStandIns.h"

#include "NDUtilText.h"

#include <QLabel>
#include <QVBoxLayout>

ItemWindowStandIn::ItemWindowStandIn(const QString &titleKey, QWidget *parent)
    : KRWindowController(parent), m_titleKey(titleKey)
{
    // Closing destroys the window, so a holder needs a guarded pointer.
    setAttribute(Qt::WA_DeleteOnClose);
}

void ItemWindowStandIn::windowDidLoad()
{
    setWindowTitle(NDUtil::getLocalizedStringBy(m_titleKey));
    auto *layout = new QVBoxLayout(this);
    m_name = new QLabel;
    m_name->setTextFormat(Qt::PlainText);
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    m_place = new QLabel;
    m_place->setTextFormat(Qt::PlainText);
    layout->addWidget(m_name);
    layout->addWidget(m_place);
    layout->addStretch(1);
    resize(360, 160);
    KRWindowController::windowDidLoad();
}

void ItemWindowStandIn::setMBoxData(const Entry &entry)
{
    m_entry = entry;
    // Loading comes before the texts because windowDidLoad() creates both labels. For
    // "/docs/a.txt" the first shows "a.txt" and the second the whole path.
    loadWindow();
    const QString path = entry.path.toText();
    m_name->setText(path.section(u'/', -1));
    m_place->setText(path);
}
