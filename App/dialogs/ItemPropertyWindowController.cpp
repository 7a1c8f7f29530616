/*
 * Builds and refreshes the labelled form of a properties window. Rows must be added before the
 * base windowDidLoad() runs, because that call fills the values and writes the captions. Captions
 * are kept by string-table key, so every activation of the window can write them again in the
 * current language.
 */
#include "ItemPropertyWindowController.h"

#include "NDUtilText.h"

#include <QEvent>
#include <QFormLayout>
#include <QLabel>

using NDUtil::localized;

ItemPropertyWindowController::ItemPropertyWindowController(const char *titleKey, QWidget *parent)
    : EntryWindowController(parent), m_titleKey(titleKey)
{
}

void ItemPropertyWindowController::addRow(const char *labelKey, QLabel *&label, QLabel *&value, const char *valueName,
                                          bool wraps)
{
    // The first row creates the form and makes it this window's layout; later rows reuse it.
    if (!m_form) {
        m_form = new QFormLayout(this);
        m_form->setLabelAlignment(Qt::AlignRight);
        m_form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
        m_form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    label = new QLabel;
    value = new QLabel;
    value->setObjectName(QLatin1String(valueName));
    value->setTextFormat(Qt::PlainText);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (wraps) {
        value->setWordWrap(true);
        value->setMinimumWidth(280);
        value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    m_form->addRow(label, value);
    // The caption stays empty here; translateLanguage() writes it from the key. Only the pointer
    // is stored, so labelKey must outlive the window, as a string literal does.
    m_labels.append({labelKey, label});
}

void ItemPropertyWindowController::windowDidLoad()
{
    if (hasEntry())
        fillEntry();
    translateLanguage();
    EntryWindowController::windowDidLoad();
}

void ItemPropertyWindowController::translateLanguage()
{
    // An activation can come before the window is loaded, when there is nothing to caption yet.
    if (!isWindowLoaded())
        return;
    setWindowTitle(localized(QLatin1String(m_titleKey)));
    for (const auto &[key, label] : std::as_const(m_labels))
        label->setText(localized(QLatin1String(key)) + QLatin1Char(':'));
}

void ItemPropertyWindowController::changeEvent(QEvent *event)
{
    // The texts follow a language changed elsewhere each time the window comes to the front.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        translateLanguage();
    EntryWindowController::changeEvent(event);
}
