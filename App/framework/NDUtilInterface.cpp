#include "NDUtilInterface.h"

#include "AlertPresenter.h"
#include "Entry.h"
#include "NDBrowse.h"
#include "NDStyleModel.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"
#include "SpinningIndicator.h"
#include "Workspace.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSvgRenderer>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QUrl>

#include <limits>

namespace {

// Markup from the server may name images, style sheets and backgrounds;
// reading them would fetch or open whatever it names (a FIFO would block
// the window for good). The text is all that is shown, so nothing is loaded.
class NothingLoadedDocument : public QTextDocument
{
protected:
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

QString plainTextOfHtml(const QString &html)
{
    NothingLoadedDocument refusing;
    refusing.setResourceProvider([](const QUrl &) { return QVariant(); });
    QString text = QTextDocumentFragment::fromHtml(html, &refusing).toPlainText();
    // An image leaves its placeholder character behind.
    text.remove(QChar::ObjectReplacementCharacter);
    return text;
}

const QString kHodingView = QStringLiteral("hodingView");

// Covers its parent and follows the parent's size. A plain child on top of
// its siblings already keeps their clicks from them.
//
// It is clear and paints nothing, so it is kept out of painting altogether:
// with its updates off, its coming and going leave the window's picture as it
// is, instead of painting everything below it again twice (a listing would
// paint the whole window once more just to take the overlay away). What lies
// below goes on painting its own changes, seen through it. The indicator is a
// sibling on top, not a child, because a child of a widget whose updates are
// off cannot paint either; it goes with the overlay.
class HoldingOverlay : public QWidget
{
public:
    explicit HoldingOverlay(QWidget *content) : QWidget(content)
    {
        setObjectName(kHodingView);
        setAttribute(Qt::WA_NoSystemBackground);
        setUpdatesEnabled(false);
        m_spinner = new SpinningIndicator(content);
        m_spinner->setObjectName(QStringLiteral("progressIndicator"));
        m_spinner->setFixedSize(30, 30);
        content->installEventFilter(this);
        follow(content->size());
        raise();
        show();
        m_spinner->raise();
        m_spinner->show();
    }

    ~HoldingOverlay() override
    {
        // A widget being destroyed marks its place below as to be painted
        // again, whatever its updates; hidden first, it has no place left.
        hide();
        setGeometry(QRect());
        delete m_spinner;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent() && event->type() == QEvent::Resize)
            follow(parentWidget()->size());
        return false;
    }

private:
    void follow(const QSize &size)
    {
        setGeometry(0, 0, size.width(), size.height());
        m_spinner->move((size.width() - m_spinner->width()) / 2, (size.height() - m_spinner->height()) / 2);
    }

    QPointer<SpinningIndicator> m_spinner;
};

QWidget *contentOf(QWidget *window)
{
    if (auto *mainWindow = qobject_cast<QMainWindow *>(window); mainWindow && mainWindow->centralWidget())
        return mainWindow->centralWidget();
    return window;
}

QWidget *firstOverlay(QWidget *window)
{
    if (!window)
        return nullptr;
    return contentOf(window)->findChild<QWidget *>(kHodingView, Qt::FindDirectChildrenOnly);
}

// The enterprise's own name of a space in the interface language, when it
// has one.
QString styledSpaceName(const QString &chinese, const QString &english)
{
    // A configuration that selects no table follows the system's language.
    const bool inEnglish = NDUtil::languageFilePath().isNull() ? NDUtil::currentSystemLanguage()
                                                               : NDUtil::currentLanguageIsEnglish();
    return inEnglish ? english : chinese;
}

const QHash<QString, QString> &extensionTable()
{
    // "psd" is listed under both "pic" and "ps", and "dat" under both "video"
    // and "other": the first listing wins.
    static const QHash<QString, QString> table = [] {
        const std::pair<const char *, const char *> families[] = {
            {"word", "doc docx rtf"},
            {"text", "txt"},
            {"pic", "jpg jpeg png bmp gif tiff pcx psd thm yuv tif"},
            {"ppt", "pps ppsx ppt pptx"},
            {"excel", "xls xlsx csv"},
            {"lock", "lock"},
            {"pdf", "pct pdf pmd"},
            {"music", "mp3 wma ra wav mid vqf aif au dsp cmf cda mod iff m3u m4a mpa aiff"},
            {"video", "avi mov mpg mp4 3gp divx dat rm rmvb asf wmv vob mkv flv 3g2 asx"},
            {"exe", "exe"},
            {"zip", "rar zip zipx 7z cab arj jar lzh bin deb gz rpm sit sitx tar"},
            {"cad", "cad"},
            {"ps", "psd"},
            {"ai", "ai"},
            {"dw", "dw"},
            {"fl", "fil"},
            {"id", "id"},
            {"ae", "ae"},
            {"3d", "3d asm prt stp step igs"},
            {"svg", "eps svg cdr"},
            {"other", "pages log msg wps xps chm pdg key dat efx sdf vcf wks munbers 3dm max com bat scr lib "
                      "app cgi gadget vb wsf accdb db dbf mdb pdb sql"},
            {"setting", "cpl cur dll dmp drv lnk sys cfg ini keychain prf"},
            {"cpp", "c class cpp cs dtd fla java m pl py"},
            {"html", "html htm xhtml php css js xml asp cer rss"},
            {"font", "ttf fnt otf fon"},
            {"iso", "dmg toast vcd iso"},
            {"dwg", "dwg dxf dwt dws"},
        };
        QHash<QString, QString> built;
        for (const auto &[word, extensions] : families) {
            for (const QString &extension : QString::fromLatin1(extensions).split(u' '))
                built.insert(extension, built.value(extension, QString::fromLatin1(word)));
        }
        return built;
    }();
    return table;
}

} // namespace

namespace NDUtil {

void addHodingTheWindow(QWidget *window)
{
    if (window)
        new HoldingOverlay(contentOf(window));
}

void cancelHodingTheWindow(QWidget *window)
{
    // Deleted at once, so that a check right after sees the window free.
    delete firstOverlay(window);
}

bool hasHodingView(QWidget *window)
{
    return firstOverlay(window) != nullptr;
}

void setButtonColor(QAbstractButton *button, const std::optional<QColor> &color, int size, int alignment)
{
    if (!button)
        return;
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(size == 0 ? 12 : size);
    button->setFont(font);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, color.value_or(QColor(Qt::white)));
    button->setPalette(palette);
    const char *align = alignment == 0 ? "left" : alignment == 1 ? "right" : "center";
    button->setStyleSheet(QStringLiteral("text-align: %1;").arg(QLatin1String(align)));
}

QColor setRGBColor(const QString &text)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    const uint rgb = ok ? value : 0;
    return QColor::fromRgb((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
}

qreal widthForString(const QString &text, const std::optional<QFont> &font, qreal height)
{
    QFont used = font.value_or(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    if (!font)
        used.setPointSize(12);
    const QFontMetricsF metrics(used);
    return metrics.boundingRect(QRectF(0, 0, std::numeric_limits<int>::max(), height), 0, text).width();
}

QVariant numberToString(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Bool:
        return value.toString();
    default:
        return value;
    }
}

void setTextField(QWidget *field, const QString &html)
{
    const QString text = plainTextOfHtml(html);
    if (auto *label = qobject_cast<QLabel *>(field)) {
        // Text that looks like markup stays text.
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    }
    else if (field)
        field->setProperty("text", text);
}

std::optional<QString> getImageNameWithPathType(const QString &pathType, bool highlighted)
{
    static const QHash<QString, std::pair<QString, QString>> images = {
        {QStringLiteral("ent"), {QStringLiteral("企业空间－havor和选中"), QStringLiteral("企业空间－常态")}},
        {QStringLiteral("self"), {QStringLiteral("个人文件－havor和选中"), QStringLiteral("个人文件－常态")}},
        {QStringLiteral("share_out"), {QStringLiteral("我的共享－havor和选中"), QStringLiteral("我的共享－常态")}},
        {QStringLiteral("share_in"), {QStringLiteral("收到的共享－havor和选中"), QStringLiteral("收到的共享－常态")}},
        {QStringLiteral("mail"), {QStringLiteral("邮件附件－havor和选中"), QStringLiteral("邮件附件－常态")}},
        {QStringLiteral("favorite"), {QStringLiteral("filelist_favorite_highlight"), QStringLiteral("filelist_favorite_normal")}},
        {QStringLiteral("sync_folder"), {QStringLiteral("本地同步－havor和选中"), QStringLiteral("本地同步－常态")}},
    };
    const auto found = images.constFind(pathType);
    if (found == images.constEnd())
        return std::nullopt;
    return highlighted ? found->first : found->second;
}

QString pathWithPathType(const QString &pathType)
{
    const NDStyleModel &style = NDStyleModel::shareStyleModel();
    QString name;
    if (pathType == QLatin1String("ent")) {
        name = styledSpaceName(style.custom_company_space_zh_name(), style.custom_company_space_en_name());
        return name.isEmpty() ? localized("Company space") : name;
    }
    if (pathType == QLatin1String("self")) {
        name = styledSpaceName(style.custom_my_space_zh_name(), style.custom_my_space_en_name());
        return name.isEmpty() ? localized("Private File") : name;
    }
    static const QHash<QString, const char *> titles = {
        {QStringLiteral("share_out"), "My Share"},
        {QStringLiteral("share_in"), "Received Share"},
        {QStringLiteral("mail"), "Email annex"},
        {QStringLiteral("sync_folder"), "Local synchronization"},
        {QStringLiteral("favorite"), "Favorite"},
    };
    const auto found = titles.constFind(pathType);
    return found == titles.constEnd() ? QString() : localized(*found);
}

QString getImageName(const Entry &entry)
{
    if (entry.isDir.toBool()) {
        switch (entry.dir_type.toInt()) {
        case 1: return QStringLiteral("文件夹team.png");
        case 2: return QStringLiteral("文件夹clouds.png");
        case 4: return QStringLiteral("文件夹cloud.png");
        case 6: return QStringLiteral("文件夹share.png");
        default: return QStringLiteral("文件夹.png");
        }
    }
    const QString name = QFileInfo(entry.path.toText()).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return QStringLiteral("other_50.png");
    const QString extension = name.mid(dot + 1);
    if (is3DNumber(extension) && isSecondPath3DFile(name))
        return QStringLiteral("3d_50.png");
    return getFileImageForExtension(extension) + QStringLiteral("_50.png");
}

QString getFileImageForExtension(const QString &extension)
{
    return extensionTable().value(extension.toLower(), QStringLiteral("other"));
}

bool isSuitPreview(const QString &extension)
{
    static const QStringList previewable = QString::fromLatin1(
        "doc docx xls xlsx ppt pptx pdf png jpg jpeg gif bmp pcx tga exif fpx svg cdr pcd ufo eps ai raw "
        "tiff tif psd mov mp3 mp4 m4v avi vob mkv mpg flv wmv asf f4v aac wma wav rmvb txt rtf").split(u' ');
    // Written all lower or all upper case only: "Pdf" is not previewed.
    return previewable.contains(extension)
           || (extension == extension.toUpper() && previewable.contains(extension.toLower()));
}

bool isDoucumentFile(const QString &name)
{
    static const QStringList documents = {
        QStringLiteral("doc"), QStringLiteral("docx"), QStringLiteral("xls"), QStringLiteral("xlsx"),
        QStringLiteral("ppt"), QStringLiteral("pptx"), QStringLiteral("pdf"), QStringLiteral("txt")};
    const QString fileName = QFileInfo(name).fileName();
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot >= 0 && documents.contains(fileName.mid(dot + 1).toLower());
}

QString crumbsPathWithEntry(const Entry &entry)
{
    const QString path = entry.path.toText();
    const QString title = pathWithPathType(entry.path_type.toText());
    if (path == QLatin1String("/"))
        return title;
    if (path.startsWith(QLatin1String("Search")))
        return path;
    // A type that is no space has no title: the path alone.
    return title + path;
}

QString searchCrumbsPathWithBrowse(const NDBrowse &browse)
{
    const QString path = browse.path();
    const QString place = path == QLatin1String("/") ? pathWithPathType(browse.path_type())
                                                     : path.section(u'/', -1, -1, QString::SectionSkipEmpty);
    return localized("Search") + place;
}

bool openURL(const QString &address)
{
    return Workspace::shared().openUrl(QUrl(address, QUrl::TolerantMode));
}

QIcon imageNamed(const QString &name)
{
    const QString path = pathForResource(QStringLiteral("icons/%1.svg").arg(name));
    if (path.isNull())
        return {};
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    // Rendered once per size: a tray or a title bar picks the nearest one and
    // a scaled-down large picture loses its thin lines.
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void showAlertNoReturn(const QString &message, QWidget *window)
{
    const QPointer<QWidget> target = window;
    QTimer::singleShot(0, [target, message] {
        if (!target)
            return;
        AlertRequest request;
        request.messageText = localized("Alert");
        request.informativeText = message.isNull() ? QStringLiteral("") : message;
        request.buttons = QStringList{localized("OK")};
        request.style = AlertRequest::Informational;
        AlertPresenter::shared().present(request);
    });
}

} // namespace NDUtil
