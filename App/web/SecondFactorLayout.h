/*
 * Builds the ready-styled widgets of these windows. Each function makes one widget through
 * makeNamed(), sets its look and returns it without text, position or click handler, which are
 * left to the caller.
 */
#pragma once

#include "NamedWidget.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

// The look the second-factor windows share: a heading, centred lines of
// text, and link-like buttons for the ways out.
namespace SecondFactorLayout {

// The smallest size finishLoad() gives a window; texts that need more room make it larger.
constexpr int WindowWidth = 360;
constexpr int WindowHeight = 420;

inline QLabel *heading(QWidget *parent)
{
    // font() gives a copy, so the changed font has to be set again to take effect.
    auto *label = makeNamed<QLabel>(parent, QStringLiteral("titleLabel"));
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPointSize(18);
    label->setFont(font);
    return label;
}

// Plain text only: some of these lines show what the server says.
inline QLabel *line(QWidget *parent, const QString &name)
{
    auto *label = makeNamed<QLabel>(parent, name);
    label->setAlignment(Qt::AlignCenter);
    // A long translation or server message breaks into several lines instead of asking for one
    // wide line.
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Starts from line(), so a user name is shown as plain text too and never read as markup.
inline QLabel *boldLine(QWidget *parent, const QString &name)
{
    QLabel *label = line(parent, name);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

inline QPushButton *link(QWidget *parent, const QString &name)
{
    auto *button = makeNamed<QPushButton>(parent, name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: #2d8cf0; border: none; }"));
    return button;
}

inline QPushButton *action(QWidget *parent, const QString &name)
{
    auto *button = makeNamed<QPushButton>(parent, name);
    button->setDefault(true);
    // The style sheet replaces the native look, so the disabled state needs a colour of its own to
    // be seen.
    button->setStyleSheet(QStringLiteral("QPushButton { background: #2d8cf0; color: white; border: none; border-radius: 4px; padding: 8px; }"
                                         "QPushButton:disabled { background: #9cc7f5; }"));
    return button;
}

} // namespace SecondFactorLayout
