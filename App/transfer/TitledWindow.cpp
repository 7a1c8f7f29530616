/*
 * Gives a window its localised title, in the title bar and as an enlarged bold heading at the top
 * with empty space below it.
 */
#include "TitledWindow.h"

#include "NDUtilText.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace TitledWindow {

void build(QWidget *window, const QString &titleKey)
{
    const QString title = NDUtil::localized(titleKey);
    window->setWindowTitle(title);
    auto *heading = new QLabel(title, window);
    heading->setObjectName(QStringLiteral("titleLabel"));
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    heading->setFont(font);
    // The window must not have a layout yet: Qt refuses to install a second one.
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(heading);
    layout->addStretch(1);
    window->resize(560, 360);
}

} // namespace TitledWindow
