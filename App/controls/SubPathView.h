#pragma once

#include <QAbstractButton>
#include <QWidget>

class CellTextField;
class QLabel;

// A button that covers its segment and draws nothing; its identifier is the
// segment's full path.
class PathButton : public QAbstractButton
{
    Q_OBJECT

public:
    using QAbstractButton::QAbstractButton;

    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString &identifier) { m_identifier = identifier; }

protected:
    void paintEvent(QPaintEvent *) override {}

private:
    QString m_identifier;
};

// One segment of the breadcrumb: an arrow (all but the first), the folder's
// name and a transparent button over both.
class SubPathView : public QWidget
{
    Q_OBJECT

public:
    // The name of the ellipsis segment that stands for collapsed folders.
    static inline const QString EllipsisName = QStringLiteral(" ...      ");
    static constexpr int Height = 40;

    // name: "/" for the root (labelled with the current space's title), else
    // a path whose last component is the label.
    SubPathView(const QString &name, bool needArrow, QWidget *parent = nullptr);

    // The label a segment of this name shows.
    static QString labelFor(const QString &name);

    QLabel *imgOne() const { return m_imgOne; }
    CellTextField *pathTextFiled() const { return m_pathTextFiled; }
    PathButton *pathButton() const { return m_pathButton; }

    // The text's width on one line in the system font of 12 points; 0 for
    // a null text. The font is not used.
    static float widthForString(const QString &text, const QFont &font, qreal height);

private:
    QLabel *m_imgOne = nullptr;
    CellTextField *m_pathTextFiled = nullptr;
    PathButton *m_pathButton = nullptr;
};
