#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <QVariant>

#include <optional>

class Entry;
class NDBrowse;
class QAbstractButton;
class QWidget;

// The interface half of NDUtil: what every window uses for alerts, the busy
// overlay, styled button titles, colours, file-type icons, space titles and
// breadcrumbs. Main thread only; nothing here keeps state.
namespace NDUtil {

// ---- Busy overlay ---------------------------------------------------------
// A clear overlay named "hodingView" over the window's content (the central
// widget of a main window, else the window itself) with a busy indicator
// "progressIndicator" in its middle. It follows the content's size and takes
// the clicks meant for the controls below it.
void addHodingTheWindow(QWidget *window);
// Removes the first overlay among the content's direct children; nothing
// when there is none.
void cancelHodingTheWindow(QWidget *window);
bool hasHodingView(QWidget *window);

// ---- Styling --------------------------------------------------------------
// The button's title in the colour (none: white), the system font of the size
// (0: 12 points) and the alignment (0 left, 1 right, 2 centre).
void setButtonColor(QAbstractButton *button, const std::optional<QColor> &color, int size, int alignment);
// "RRGGBB" or "0xRRGGBB" read as one hexadecimal number; opaque sRGB. Text
// that is not hexadecimal gives black.
QColor setRGBColor(const QString &text);
// The width the text takes on one line of unlimited length at that height
// (the system font of 12 points when no font is given).
qreal widthForString(const QString &text, const std::optional<QFont> &font, qreal height);
// A number becomes its text; anything else is returned unchanged.
QVariant numberToString(const QVariant &value);
// The field shows the HTML's plain text: server HTML is never rendered.
void setTextField(QWidget *field, const QString &html);

// ---- Spaces, icons, breadcrumbs -------------------------------------------
// The side-bar image of a space, highlighted or not; none for other types.
std::optional<QString> getImageNameWithPathType(const QString &pathType, bool highlighted);
// The title of a space: the enterprise's own name of the company and private
// spaces when it has one, else the localised default; a null text for a
// type that is no space.
QString pathWithPathType(const QString &pathType);
// The icon of an entry: a folder's by its dir_type ("文件夹team.png"...), a
// file's by its type word ("word_50.png"...).
QString getImageName(const Entry &entry);
// The type word of an extension, compared lower-cased; "other" for an empty
// or unknown one.
QString getFileImageForExtension(const QString &extension);
// Previewable extensions, written all lower or all upper case.
bool isSuitPreview(const QString &extension);
// A name or path whose extension (any case) is an office document, PDF or text.
bool isDoucumentFile(const QString &name);
// "/" gives the space title; a path beginning "Search" stays as it is; any
// other path follows the space title.
QString crumbsPathWithEntry(const Entry &entry);
// "Search" followed by the space title (path "/") or the path's last part.
QString searchCrumbsPathWithBrowse(const NDBrowse &browse);

// ---- Desktop --------------------------------------------------------------
// Percent-escapes the address (UTF-8) and hands it to the workspace.
bool openURL(const QString &address);
// The drawing "icons/<name>.svg" of the resources, rendered at the usual icon
// sizes; a null icon when there is no such drawing.
QIcon imageNamed(const QString &name);
// The "Alert" of showAlert() for a window: it is presented once the caller
// has returned, and not at all when the window is gone by then.
void showAlertNoReturn(const QString &message, QWidget *window);

} // namespace NDUtil
