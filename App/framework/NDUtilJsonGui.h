#pragma once

// The two helpers of NDUtilJson.h that need Qt Gui, kept with the windows so
// that the core library never needs Gui.

#include "NDUtilJson.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QSizeF>

#include <limits>

namespace NDUtil {

// "#RRGGBB" -> an opaque colour, each pair read with stringToInt().
inline QColor getColor(const QString &hexText)
{
    const auto component = [&hexText](int at) {
        return std::max(stringToInt(hexText.mid(at, 2)), 0) / 255.0;
    };
    return QColor::fromRgbF(float(component(1)), float(component(3)), float(component(5)), 1.0f);
}

// The given width and the height the text takes in the font at that width.
inline QSizeF sizeOfString(const QString &text, const QFont &font, qreal width)
{
    const QFontMetricsF metrics(font);
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, width, std::numeric_limits<int>::max()),
                                               Qt::TextWordWrap, text);
    return QSizeF(width, bounds.height());
}

} // namespace NDUtil
