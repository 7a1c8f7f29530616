#pragma once

#include <QStyleOptionViewItem>

class QPainter;
class QStyle;

// Delegates that draw a row's content themselves still want the style's own
// background under it (selection, hover, alternate rows), and only that: the
// item's text and icon would otherwise be drawn twice. Answers the style it
// used, which the delegate goes on drawing with.
QStyle *drawItemBackground(QPainter *painter, QStyleOptionViewItem item);
