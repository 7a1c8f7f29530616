#pragma once

#include "../mainwindow/MainWindowTestSupport.h"

#include "DeliverySettingsWindowController.h"
#include "DeliveryWindowController.h"
#include "NDUtilText.h"
#include "controls/HyperLinkButton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

// What the share-link tests add to the main window's fixture: items made on
// the service as entries with chosen rights, the share-link window opened as
// the main window opens it, with a delegate that counts its reloads, and the
// link the service holds for an item.
namespace ShareLinkTest {

using MainWindowTest::User;
using NDUtil::localized;

// Every right a share link can carry, and the two link-making bits.
constexpr int AllRights = 0x1 | 0x2 | 0x4 | 0x8 | 0x10;

// Stands in for the main window: counts the reloads it is asked for.
class RefreshCounter : public QObject
{
    Q_OBJECT

public:
    int calls = 0;
    Q_INVOKABLE void RefreshMetaListDelegate() { ++calls; }
};

class Fixture : public MainWindowTest::Fixture
{
public:
    RefreshCounter refreshes;

    // The item on the service as an entry, with the access mode the window reads.
    Entry item(const QString &path, int accessMode = AllRights, const QString &space = QStringLiteral("self"))
    {
        Entry entry = Entry::initWithAttributes(service.entry(User, space, path).toVariantMap()).value_or(Entry());
        entry.accessMode = NDScalar(accessMode);
        return entry;
    }

    Entry folder(const QString &path, int accessMode = AllRights)
    {
        service.makeFolder(User, QStringLiteral("self"), path);
        return item(path, accessMode);
    }

    Entry file(const QString &path, int accessMode = AllRights)
    {
        service.putFile(User, QStringLiteral("self"), path, "content");
        return item(path, accessMode);
    }

    // The window as the opener makes it, shown and asking for its link.
    QPointer<DeliveryWindowController> startLink(const Entry &entry)
    {
        refreshes.calls = 0;
        QPointer<DeliveryWindowController> window = KRWindowControl::open<DeliveryWindowController>(
            {.instance = KRWindowControl::Instance::New, .front = false});
        window->setEntry(entry);
        window->setDelegate(&refreshes);
        KRWindowControl::front(window);
        return window;
    }

    // The same, once the link shows or the window has closed.
    QPointer<DeliveryWindowController> openLink(const Entry &entry)
    {
        QPointer<DeliveryWindowController> window = startLink(entry);
        const bool settled = QTest::qWaitFor(
            [&window] { return !window || !window->isVisible() || !window->mTextFieldLinks()->text().isEmpty(); }, 10000);
        return settled ? window : nullptr;
    }

    // Opens the settings sheet of a shown link.
    static DeliverySettingsWindowController *openSettings(DeliveryWindowController *window)
    {
        window->goSettings();
        return window->DSWC();
    }

    // Presses the sheet's OK; true when the change was sent and answered.
    bool submit(DeliveryWindowController *window)
    {
        const int before = refreshes.calls;
        window->DSWC()->mButtonOK()->click();
        return QTest::qWaitFor([&] { return refreshes.calls > before; }, 10000);
    }

    QList<RecordedRequest> creates() const { return service.requests(QStringLiteral("/v2/delivery/create/databox")); }
    QList<RecordedRequest> fetches() const { return service.requests(QStringLiteral("/v2/delivery/get/databox")); }

    // The links the service holds for an item, as it answers them.
    QList<Delivery> links(const Entry &entry)
    {
        const auto answer = SessionTest::await<DeliveryResponse>([&](auto done) {
            session()->getNDNewServerApi()->getDeliveryInfo(entry.path.toText(), entry.path_type.toText(), QString(),
                                                            NDScalar(), done);
        });
        return answer ? answer->deliveries : QList<Delivery>();
    }

    // A link made on the service before the window opens.
    bool makeLink(const Entry &entry, const QString &mode, const QString &password, const QString &expiration)
    {
        const auto answer = SessionTest::await<DeliveryResponse>([&](auto done) {
            session()->getNDNewServerApi()->createDeliveryPathType(entry.path_type.toText(), entry.path.toText(),
                                                                   QString(), NDScalar(), expiration,
                                                                   QStringLiteral("note"), mode, password, NDScalar(),
                                                                   done);
        });
        return answer && answer->succeeded();
    }

    QStringList alertTexts() const
    {
        QStringList texts;
        for (const AlertRequest &alert : alerts)
            texts << alert.informativeText;
        return texts;
    }

    // The window's three texts of the shown link: password, rights, validity.
    static QStringList shownFacts(const DeliveryWindowController *window)
    {
        return {window->mTextFieldPassword()->text(), window->mUploadAndDownLoadTextField()->text(),
                window->mTextFieldPermission()->text()};
    }
};

} // namespace ShareLinkTest
