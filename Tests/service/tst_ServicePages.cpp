/*
 * Runs the service's web pages in an embedded web engine against a local instance of the service
 * and checks what they show, what they ask the service for and what they tell the desktop client.
 * A script injected into the page stands in for the client's bridge: page code calls jsToNative,
 * the calls pile up in a page-side array, and the tests read that array back through eval(). Plain
 * HTTP requests cover what needs no page, namely content types and whether a session is accepted.
 * Service and stored files are set up once for the whole class, while the browser page is built on
 * first use and then shared. Cases on that shared page first bring it to a known state and empty
 * the recorded calls, so that what they read afterwards stems from their own action.
 */
#include "LocalServiceHarness.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkCookie>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QtTest>
#include <httplib.h>
#include <memory>
#include <optional>

namespace {

// One recorded call of the page into the client: the command and its argument text.
struct NativeCall
{
    QString name;
    QString argument;
    // Text that is not a JSON object gives an empty object, so later look-ups yield undefined
    // values instead of failing.
    QJsonObject data() const { return QJsonDocument::fromJson(argument.toUtf8()).object(); }
};

// A page of the service in an offscreen web view, with a stand-in for the
// client's bridge: it records every call and answers from a fixed table.
// Without answers the page runs as in a plain browser, with no bridge.
class PageUnderTest
{
public:
    // The page belongs to m_view, which deletes it; m_page is only a pointer for access.
    explicit PageUnderTest(const std::optional<QJsonObject> &answers)
        : m_page(new QWebEnginePage(&m_profile, &m_view))
    {
        m_view.setPage(m_page);
        m_view.resize(1000, 640);
        m_view.show();
        if (!answers)
            return;
        QWebEngineScript stub;
        stub.setName(QStringLiteral("bridge-stub"));
        // Runs before the page's own scripts, so the bridge is there when they look for it and
        // calls made during loading are recorded too.
        stub.setInjectionPoint(QWebEngineScript::DocumentCreation);
        // The page's scripts live in the main world; a function defined in an isolated world would
        // be invisible to them.
        stub.setWorldId(QWebEngineScript::MainWorld);
        stub.setRunsOnSubFrames(false);
        // The answers are pasted in as a JavaScript object and looked up by command name. A
        // command missing from the table is still recorded but returns undefined. The script runs
        // again for every new document, so a navigation starts with an empty list.
        stub.setSourceCode(QStringLiteral("window.nativeCalls = [];"
                                          "window.jsToNative = function (name, argument) {"
                                          "  window.nativeCalls.push({name: name, argument: argument});"
                                          "  return (%1)[name];"
                                          "};")
                               .arg(QString::fromUtf8(QJsonDocument(*answers).toJson(QJsonDocument::Compact))));
        // Has to happen before load(), as the script only takes effect when a document is created.
        m_page->scripts().insert(stub);
    }

    // The client puts the session into the profile's store for the server's origin.
    void setCookies(const QString &origin, const QList<QPair<QByteArray, QString>> &cookies)
    {
        // The cookies name no domain of their own; the origin's host supplies it.
        for (const auto &item : cookies)
            m_profile.cookieStore()->setCookie(QNetworkCookie(item.first, item.second.toUtf8()), QUrl(origin));
    }

    // Returns true only if loading finishes within 20 s and the engine reports success.
    bool load(const QString &url)
    {
        // The spy must exist before the load starts, or the signal could go unrecorded.
        QSignalSpy finished(m_page, &QWebEnginePage::loadFinished);
        m_page->load(QUrl(url));
        return finished.wait(20000) && finished.first().first().toBool();
    }

    // Runs the script in the page and waits for its value, which the engine delivers
    // asynchronously through the event loop. After 10 s without an answer the result is an invalid
    // QVariant, which converts to an empty string, false or 0.
    QVariant eval(const QString &script)
    {
        // Shared with the callback: an answer arriving after the wait gave up must not write to a dead frame.
        auto result = std::make_shared<std::optional<QVariant>>();
        m_page->runJavaScript(script, [result](const QVariant &value) { *result = value; });
        // The optional tells "not answered yet" apart from an answer that is itself an invalid
        // QVariant, such as that of a script ending in undefined.
        if (!QTest::qWaitFor([&] { return result->has_value(); }, 10000))
            return QVariant();
        return **result;
    }

    // Fetches the recorded calls, oldest first, as one JSON string. The fallback to an empty array
    // covers a page without the bridge. JSON.stringify drops an undefined argument, so a call made
    // without one reads as an empty string here.
    QList<NativeCall> calls()
    {
        QList<NativeCall> list;
        const QJsonArray recorded = QJsonDocument::fromJson(eval(QStringLiteral("JSON.stringify(window.nativeCalls || [])"))
                                                                .toString().toUtf8()).array();
        for (const QJsonValue &call : recorded)
            list.append({call[QStringLiteral("name")].toString(), call[QStringLiteral("argument")].toString()});
        return list;
    }

    // Asks the page afresh each time, so it can be polled from the QTRY macros.
    QStringList callNames()
    {
        QStringList names;
        for (const NativeCall &call : calls())
            names << call.name;
        return names;
    }

    // Replacing the array is enough, because the stub looks up window.nativeCalls at each call and
    // keeps no reference to the old one.
    void clearCalls() { eval(QStringLiteral("window.nativeCalls = []")); }

private:
    // The order of these members matters: the page needs profile and view when it is built, and on
    // destruction the view takes the page down before the profile goes, as the web engine
    // requires.
    QWebEngineProfile m_profile;   // off the record: nothing outlives the test
    QWebEngineView m_view;
    QWebEnginePage *m_page;
};

// The value at a "/"-separated key path ("remotePaths/0/path") of a JSON object.
QJsonValue at(QJsonValue value, const QString &keyPath)
{
    // "remotePaths/0/path" takes the array under remotePaths, its element 0, then that object's
    // path.
    for (const QString &key : keyPath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        bool isIndex = false;
        const int index = key.toInt(&isIndex);
        // A key that reads as a number is always an array index. A wrong type, a missing key or an
        // index out of range gives an undefined value, which the remaining steps pass on.
        value = isIndex ? value.toArray().at(index) : value.toObject().value(key);
    }
    return value;
}

// What the root of alice's "ent" space must show after initTestCase(), folders before files. No
// makeFolder() call names the second folder; it comes from the file put inside it.
const QStringList RootNames{QStringLiteral("Projects"), QStringLiteral("R&D #1 50%"), QStringLiteral("Readme.txt")};

// The names of the items the browser page shows, in order.
QStringList shownNames(PageUnderTest &page)
{
    // The name is the second child node of the cell, so the text of the first node stays out of
    // the result.
    return page.eval(QStringLiteral("[...document.querySelectorAll('#rows td.name')].map(c => c.firstChild.nextSibling.textContent)"))
        .toStringList();
}

} // namespace

// Qt Test runs the slots in the order they are declared, and calls a slot ending in _data first to
// fill the rows its namesake then runs through. Cases share one service, so files added by one
// remain for the next.
class tst_ServicePages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pagesAreServedWithTheirTypes_data();
    void pagesAreServedWithTheirTypes();
    void loginPageSignsIn_data();
    void loginPageSignsIn();
    void loginPageWithoutClientOpensTheBrowser();
    void browserPageListsAndBrowses();
    void browserPageListsLargeFoldersWhole();
    void browserButtonsCallTheClient_data();
    void browserButtonsCallTheClient();
    void browserAnswersClientCalls_data();
    void browserAnswersClientCalls();

private:
    // Signs in and loads the page on the first call; later calls return the same page in whatever
    // state it was left.
    PageUnderTest &browser();
    // Leaves Plan.txt as the one selected row in /Projects, with no recorded calls.
    void showPlanSelected();

    // Declared before m_browser so that it is destroyed after it: the page goes before the service
    // it talks to.
    std::unique_ptr<LocalServiceHarness> m_service;
    std::unique_ptr<PageUnderTest> m_browser;
};

void tst_ServicePages::initTestCase()
{
    m_service = std::make_unique<LocalServiceHarness>();
    // A failure in initTestCase() makes Qt Test skip the cases, so they need not check again that
    // the service runs.
    QVERIFY(m_service->isRunning());
    m_service->addUser(QStringLiteral("alice"), QStringLiteral("secret"));
    // The second_auth flag is what makes the login page ask bob for a one-time code after his
    // password.
    m_service->addUser(QStringLiteral("bob"), QStringLiteral("hunter2"), QJsonObject{{QStringLiteral("second_auth"), true}});
    m_service->makeFolder(QStringLiteral("alice"), QStringLiteral("ent"), QStringLiteral("/Projects"));
    m_service->putFile(QStringLiteral("alice"), QStringLiteral("ent"), QStringLiteral("/Projects/Plan.txt"), "plan");
    m_service->putFile(QStringLiteral("alice"), QStringLiteral("ent"), QStringLiteral("/Readme.txt"), "read me");
    // Names that need escaping in an address.
    m_service->putFile(QStringLiteral("alice"), QStringLiteral("ent"), QStringLiteral("/R&D #1 50%/Ünï + code?.txt"), "x");
}

// The content column is a fragment that must occur in the body, so an answer with the right type
// but an unrelated body fails.
void tst_ServicePages::pagesAreServedWithTheirTypes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("browser page") << "/" << "text/html" << QByteArray("view/browser/browser.js");
    QTest::newRow("shared page script") << "/view/page.js" << "text/javascript" << QByteArray("jsToNative");
    QTest::newRow("browser script") << "/view/browser/browser.js" << "text/javascript" << QByteArray("jsToNative");
    QTest::newRow("browser style") << "/view/browser/browser.css" << "text/css" << QByteArray("#toolbar");
    // The query must not keep the service from finding the page.
    QTest::newRow("login page with the client's stamp") << "/view/login_client/login.html?v=2026-12-12-08:47:00"
                                                        << "text/html" << QByteArray("login.js");
    QTest::newRow("login page under a host prefix") << "/v1/view/login_client/login.html" << "text/html"
                                                    << QByteArray("login.css");
    QTest::newRow("login script") << "/view/login_client/login.js" << "text/javascript" << QByteArray("ReadLastLoginInfo");
    QTest::newRow("login style") << "/view/login_client/login.css" << "text/css" << QByteArray(".card");
    QTest::newRow("preview page") << "/v2/preview_router?type=doc&root=databox&path=/a.txt&path_type=ent" << "text/html"
                                  << QByteArray("view/preview/preview.js");
    QTest::newRow("preview script") << "/view/preview/preview.js" << "text/javascript" << QByteArray("CloseWindowInside");
    QTest::newRow("preview style") << "/view/preview/preview.css" << "text/css" << QByteArray("#toolbar");
}

void tst_ServicePages::pagesAreServedWithTheirTypes()
{
    QFETCH(QString, path);
    QFETCH(QString, type);
    QFETCH(QByteArray, content);

    // No session: the pages are what a signed-out visitor starts from.
    httplib::Client http(m_service->baseUrl().toStdString());
    // The client does not follow redirects by default, so status 200 means that this very address
    // served the page. The result is empty if no answer came, hence the check before it is used.
    const auto result = http.Get(path.toStdString());
    QVERIFY(result);
    QCOMPARE(result->status, 200);
    // Only the start is compared, since a charset may follow the type.
    QVERIFY(QString::fromStdString(result->get_header_value("Content-Type")).startsWith(type));
    QVERIFY(QByteArray::fromStdString(result->body).contains(content));
}

// The remembered column is handed to the page verbatim as the bridge's answer, so it is JSON text
// and not an object.
void tst_ServicePages::loginPageSignsIn_data()
{
    QTest::addColumn<QString>("remembered");   // the client's answer to ReadLastLoginInfo
    QTest::addColumn<QString>("typeName");     // typed into the form ("": nothing typed)
    QTest::addColumn<QString>("typePassword");
    QTest::addColumn<QString>("code");         // the one-time code once asked for
    QTest::addColumn<QString>("slug");         // who ends up signed in ("": nobody)
    QTest::addColumn<QString>("authenType");
    QTest::addColumn<QString>("error");        // shown on the page

    // The only row with auto_login set: nothing is typed or clicked, and the page has to sign in
    // by itself.
    QTest::newRow("remembered, automatic")
        << R"({"name": "alice", "pass": "secret", "auto_login": true})" << "" << "" << "" << "alice" << "password" << "";
    QTest::newRow("typed")
        << R"({"name": "", "pass": "", "auto_login": false})" << "alice" << "secret" << "" << "alice" << "password" << "";
    // The name comes from the remembered sign-in and only the password is typed, so this row also
    // covers a half-filled form.
    QTest::newRow("second factor")
        << R"({"name": "bob", "pass": "", "auto_login": false})" << "" << "hunter2" << "123456" << "bob" << "otp" << "";
    QTest::newRow("wrong password")
        << R"({"name": "", "pass": "", "auto_login": false})" << "alice" << "nope" << "" << ""
        << "" << "The user name or the password is wrong";
    // The password is right here, so the refusal can only come from the code.
    QTest::newRow("wrong code")
        << R"({"name": "bob", "pass": "hunter2", "auto_login": false})" << "" << "" << "000000" << ""
        << "" << "The verification code is wrong";
}

// Loads the login page with the row's remembered sign-in, fills in and submits the form as needed,
// then checks either the error shown or the data handed to the client.
void tst_ServicePages::loginPageSignsIn()
{
    QFETCH(QString, remembered);
    QFETCH(QString, typeName);
    QFETCH(QString, typePassword);
    QFETCH(QString, code);
    QFETCH(QString, slug);
    QFETCH(QString, authenType);
    QFETCH(QString, error);

    PageUnderTest page(QJsonObject{{QStringLiteral("ReadLastLoginInfo"), remembered},
                                   {QStringLiteral("GetVersion"), QStringLiteral("{\n  \"version\" : \"7.1\"\n}")}});
    QVERIFY(page.load(m_service->baseUrl() + QStringLiteral("/view/login_client/login.html?v=1")));
    // An empty column leaves the field as the page filled it from the remembered sign-in.
    if (!typeName.isEmpty())
        page.eval(QStringLiteral("document.getElementById('name').value = '%1'").arg(typeName));
    if (!typePassword.isEmpty())
        page.eval(QStringLiteral("document.getElementById('pass').value = '%1'").arg(typePassword));
    // A plain search for "true" is enough because auto_login is the only boolean in these texts; a
    // further true value in a row would break it.
    const bool automatic = remembered.contains(QLatin1String("true"));
    // With automatic sign-in a click would submit a second time and could hide that the page
    // failed to start by itself.
    if (!automatic)
        page.eval(QStringLiteral("document.getElementById('submit').click()"));
    if (!code.isEmpty()) {
        // The code field appears only after the service has answered the password, so typing has
        // to wait for it. The same button then submits the code.
        QTRY_VERIFY_WITH_TIMEOUT(!page.eval(QStringLiteral("document.getElementById('otp-row').hidden")).toBool(), 10000);
        page.eval(QStringLiteral("document.getElementById('otp').value = '%1';"
                                 "document.getElementById('submit').click()").arg(code));
    }

    if (!error.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(page.eval(QStringLiteral("document.getElementById('error').textContent")).toString(),
                                  error, 10000);
        // Checked after the error is visible, when the attempt is over and LoginOk would already
        // have been recorded.
        QVERIFY(!page.callNames().contains(QStringLiteral("LoginOk")));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(page.callNames().contains(QStringLiteral("LoginOk")), 10000);
    const QList<NativeCall> calls = page.calls();
    // Built from the same snapshot as calls, so a position found in names is valid in calls.
    QStringList names;
    for (const NativeCall &call : calls)
        names << call.name;
    // The remembered sign-in is stored before the client takes the session over.
    QCOMPARE(names.mid(names.indexOf(QStringLiteral("SaveLoginInfo"))),
             (QStringList{QStringLiteral("SaveLoginInfo"), QStringLiteral("LoginOk")}));
    // The text is derived from the stub's GetVersion answer, whose line breaks and spacing the
    // page has to cope with.
    QCOMPARE(page.eval(QStringLiteral("document.getElementById('version').textContent")).toString(), QStringLiteral("Version 7.1"));

    // The comparison above has shown that SaveLoginInfo is present, so the index is not -1.
    const QJsonObject saved = calls.at(names.indexOf(QStringLiteral("SaveLoginInfo"))).data();
    QCOMPARE(saved.value(QStringLiteral("name")).toString(), slug);
    // Only presence is required; the saved form of the password is left to the page.
    QVERIFY(!saved.value(QStringLiteral("pass")).toString().isEmpty());
    QCOMPARE(saved.value(QStringLiteral("auto_login")), QJsonValue(automatic));
    QCOMPARE(saved.value(QStringLiteral("authen_type")).toString(), authenType);

    // The session handed over is one the service accepts.
    const QJsonObject ok = calls.last().data();
    const QString session = ok.value(QStringLiteral("session")).toString();
    const QString token = ok.value(QStringLiteral("s")).toString();
    QVERIFY(!session.isEmpty());
    QVERIFY(!token.isEmpty());
    httplib::Client http(m_service->baseUrl().toStdString());
    // The two values travel separately: s as the S parameter of the address, session as a cookie.
    // The user_slug in the answer then shows whose session it is.
    const auto user = http.Get(("/v2/user/info/get?S=" + token).toStdString(),
                               httplib::Headers{{"Cookie", ("X-NIMBRA-SESS-ID=" + session).toStdString()}});
    QVERIFY(user);
    QCOMPARE(user->status, 200);
    QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(user->body)).object().value(QStringLiteral("user_slug")).toString(),
             slug);
}

// With no bridge there is nobody to take the session over, so the page itself has to move on to
// the browser page.
void tst_ServicePages::loginPageWithoutClientOpensTheBrowser()
{
    PageUnderTest page(std::nullopt);
    QVERIFY(page.load(m_service->baseUrl() + QStringLiteral("/view/login_client/login.html")));
    // Nothing the client alone can do is offered.
    QVERIFY(page.eval(QStringLiteral("document.getElementById('settings').offsetParent === null")).toBool());
    // offsetParent is null when the element or one of its ancestors is not displayed, so this also
    // holds if a surrounding row is hidden.
    QVERIFY(page.eval(QStringLiteral("document.getElementById('auto').offsetParent === null")).toBool());
    page.eval(QStringLiteral("document.getElementById('name').value = 'alice';"
                             "document.getElementById('pass').value = 'secret';"
                             "document.getElementById('submit').click()"));
    // The session the page keeps lets the browser page list the company space.
    QTRY_COMPARE_WITH_TIMEOUT(shownNames(page), RootNames, 10000);
    // The hash holds the space and the path within it, here the root of "ent".
    QCOMPARE(page.eval(QStringLiteral("location.pathname + location.hash")).toString(), QStringLiteral("/#ent/"));
}

// Built lazily so that the service and its users exist first. It signs in through the harness,
// which keeps these cases independent of the login page.
PageUnderTest &tst_ServicePages::browser()
{
    if (!m_browser) {
        m_browser = std::make_unique<PageUnderTest>(
            QJsonObject{{QStringLiteral("GetVersion"), QStringLiteral("{\n  \"version\" : \"7.1\"\n}")},
                        {QStringLiteral("GetSearchKey"), QStringLiteral("{  \"key\" : \"Plan\"}")}});
        const LocalServiceHarness::SignIn session = m_service->signIn(QStringLiteral("alice"));
        // The cookies go in before the load, because the page needs the session for its first
        // listing.
        m_browser->setCookies(m_service->baseUrl(), {{"X-NIMBRA-SESS-ID", session.sessionId}, {"S", session.csrf}});
        // With the buttons that exercise each call of the bridge.
        m_browser->load(m_service->baseUrl() + QStringLiteral("/?bridge-tools"));
    }
    return *m_browser;
}

void tst_ServicePages::browserPageListsAndBrowses()
{
    PageUnderTest &page = browser();
    // The company space's root, folders first.
    QTRY_COMPARE_WITH_TIMEOUT(shownNames(page), RootNames, 10000);
    QCOMPARE(page.eval(QStringLiteral("document.querySelector('#space-list .current').dataset.space")).toString(),
             QStringLiteral("ent"));

    // Row 1, counted from 0, is "R&D #1 50%". The event has to bubble so that a listener on an
    // enclosing element sees it too.
    page.eval(QStringLiteral("document.querySelectorAll('#rows tr')[1].dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))"));
    QTRY_COMPARE_WITH_TIMEOUT(shownNames(page), QStringList{QStringLiteral("Ünï + code?.txt")}, 10000);
    QCOMPARE(page.eval(QStringLiteral("document.getElementById('crumbs').textContent")).toString(),
             QStringLiteral("Company space›R&D #1 50%"));
    // Finding the request under the plain name shows that the page escaped it: a bare # would have
    // started the fragment and cut the address off after "R&D ".
    const QList<RecordedRequest> listings = m_service->requests(QStringLiteral("/v2/metadata/databox/R&D #1 50%"));
    QVERIFY(!listings.isEmpty());
    QVERIFY(listings.last().query.contains("path_type=ent"));

    // The breadcrumb leads back up.
    page.eval(QStringLiteral("document.querySelector('#crumbs a').click()"));
    // The first crumb stands for the space itself, so one click returns to the root.
    QTRY_COMPARE_WITH_TIMEOUT(shownNames(page), RootNames, 10000);
}

void tst_ServicePages::browserPageListsLargeFoldersWhole()
{
    constexpr int Count = 1001;   // one more than a page of the listing
    // Padding to four digits gives f0000 to f1000, so that order by name is also order by number.
    // The folders go into "self" and leave the "ent" root that other cases compare untouched.
    for (int i = 0; i < Count; ++i)
        m_service->makeFolder(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/Many/f%1").arg(i, 4, 10, QLatin1Char('0')));
    PageUnderTest &page = browser();
    // Calls the page's function the way the client does, with the data as JSON text.
    page.eval(QStringLiteral("OpenRemoteFolder('{\"remotePath\": {\"path\": \"/Many\", \"path_type\": \"self\"}}')"));
    // The exact count catches both a listing that stops after its first page and entries that
    // appear twice where pages meet.
    QTRY_COMPARE_WITH_TIMEOUT(page.eval(QStringLiteral("document.querySelectorAll('#rows tr').length")).toInt(), Count, 10000);
    QCOMPARE(shownNames(page).last(), QStringLiteral("f1000"));
}

void tst_ServicePages::showPlanSelected()
{
    // Through the page's own controls, from the space down, whatever an earlier case left shown.
    PageUnderTest &page = browser();
    // A value set by script fires no input event, so this empties the box without starting a
    // search.
    page.eval(QStringLiteral("document.getElementById('search').value = ''"));
    // Selecting the space leads to its root from any folder or space shown before.
    page.eval(QStringLiteral("document.querySelector('#space-list [data-space=ent]').click()"));
    QTRY_COMPARE_WITH_TIMEOUT(shownNames(page), RootNames, 10000);
    // The first row is Projects, since folders come first.
    page.eval(QStringLiteral("document.querySelector('#rows tr').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))"));
    QTRY_COMPARE_WITH_TIMEOUT(shownNames(page), QStringList{QStringLiteral("Plan.txt")}, 10000);
    page.eval(QStringLiteral("document.querySelector('#rows tr').click()"));
    QCOMPARE(page.eval(QStringLiteral("document.querySelectorAll('#rows tr.selected').length")).toInt(), 1);
    // Comes last because the steps above may call the client themselves, and those calls must not
    // count towards the case.
    page.clearCalls();
}

// The command is both the button's data-command value and the name the bridge must receive.
// Without a key path, expected is the whole argument text, which is why "{}" and "" are different
// expectations.
void tst_ServicePages::browserButtonsCallTheClient_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("keyPath");    // "": the command carries no data
    QTest::addColumn<QString>("expected");   // the value at keyPath (a substring for addresses)

    const QString plan = QStringLiteral("/Projects/Plan.txt");
    const QString folder = QStringLiteral("/Projects");
    QTest::newRow("DownloadFile") << "DownloadFile" << "remotePaths/0/path" << plan;
    QTest::newRow("UploadFile") << "UploadFile" << "remotePath/path" << folder;
    QTest::newRow("LocalEdit") << "LocalEdit" << "remotePath/type" << "txt";
    // Only the part after host and port is given, as the service's address is not known to the
    // row.
    QTest::newRow("OpenUrlOutside") << "OpenUrlOutside" << "url" << "/#ent/Projects";
    QTest::newRow("CreateSync") << "CreateSync" << "remotePath/path" << folder;
    QTest::newRow("ShowSyncWnd") << "ShowSyncWnd" << "" << "{}";
    QTest::newRow("ShowTransWnd") << "ShowTransWnd" << "" << "{}";
    QTest::newRow("LoginOut") << "LoginOut" << "" << "";
    QTest::newRow("GetSearchKey") << "GetSearchKey" << "" << "";
    QTest::newRow("SetCurrentPath") << "SetCurrentPath" << "remotePath/path_type" << "ent";
    QTest::newRow("StartDrag") << "StartDrag" << "" << "";
    QTest::newRow("SetSelectedPaths") << "SetSelectedPaths" << "remotePaths/0/neid" << "neid";
    QTest::newRow("SetSearchKey") << "SetSearchKey" << "key" << "";
    QTest::newRow("GetVersion") << "GetVersion" << "" << "";
    QTest::newRow("SetClipboard") << "SetClipboard" << "text" << plan;
    QTest::newRow("UserInfoChanged") << "UserInfoChanged" << "" << "";
    // Within the query the slashes of the path are percent-encoded, unlike in the hash address of
    // OpenUrlOutside.
    QTest::newRow("OpenUrlInside") << "OpenUrlInside" << "url"
                                   << "/v2/preview_router?root=databox&path=%2FProjects%2FPlan.txt&path_type=ent";
    QTest::newRow("Refresh") << "Refresh" << "" << "";
}

void tst_ServicePages::browserButtonsCallTheClient()
{
    QFETCH(QString, command);
    QFETCH(QString, keyPath);
    QFETCH(QString, expected);

    showPlanSelected();
    PageUnderTest &page = browser();
    // click() does nothing on a disabled button, so this gives a clearer failure than a missing
    // call.
    QVERIFY(!page.eval(QStringLiteral("document.querySelector('[data-command=%1]').disabled").arg(command)).toBool());
    page.eval(QStringLiteral("document.querySelector('[data-command=%1]').click()").arg(command));
    const QList<NativeCall> calls = page.calls();
    // Exactly one call: a button that also triggers some other command fails here.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().name, command);
    if (keyPath.isEmpty()) {
        QCOMPARE(calls.first().argument, expected);
        return;
    }
    const QJsonValue value = at(calls.first().data(), keyPath);
    // The expected text "neid" is a marker, not a value: the number cannot be known beforehand, so
    // any above zero will do.
    if (expected == QLatin1String("neid"))
        QVERIFY(value.toDouble() > 0);
    else if (expected.startsWith(QLatin1Char('/')) && keyPath == QLatin1String("url"))
        QVERIFY2(value.toString().contains(expected), qPrintable(value.toString()));
    else
        QCOMPARE(value.toString(), expected);
}

// The call column is JavaScript source run as it stands. A row names the command sent back, the
// request made to the service, or neither if the page need only accept the call.
void tst_ServicePages::browserAnswersClientCalls_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("command");   // what the page sends back ("": nothing)
    QTest::addColumn<QString>("keyPath");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("request");   // what the page asks the service for ("": nothing)

    QTest::newRow("GetSelectedPaths") << "GetSelectedPaths('{}')" << "SetSelectedPaths" << "remotePaths/0/path"
                                      << "/Projects/Plan.txt" << "";
    // The doubled backslash reaches JavaScript as \n, so the page receives real line breaks inside
    // the JSON text.
    QTest::newRow("GetCurrentPath") << "GetCurrentPath('{\\n  \\n}')" << "SetCurrentPath" << "remotePath/path"
                                    << "/Projects" << "";
    QTest::newRow("clientLoginOut") << "clientLoginOut()" << "LoginOut" << "" << "" << "";
    QTest::newRow("RefreshFolder, this folder")
        << R"(RefreshFolder('{\n  "remotePath" : {\n    "path" : "/Projects",\n    "path_type" : "ent"\n  }\n}'))"
        << "" << "" << "" << "/v2/metadata/databox/Projects";
    QTest::newRow("OpenRemoteFolder")
        << R"(OpenRemoteFolder('{"remotePath": {"path": "/", "path_type": "self", "neid": "", "from": "", "prefix_neid": ""}}'))"
        << "" << "" << "" << "/v2/metadata/databox/";
    // The search is expected below the folder shown, which showPlanSelected() has set to
    // /Projects.
    QTest::newRow("Search") << R"(Search('{"key": "Plan"}'))" << "" << "" << "" << "/v2/search/databox/Projects";
    QTest::newRow("SetSearchKey") << R"(SetSearchKey('{"key": "abc"}'))" << "" << "" << "" << "";
    QTest::newRow("TransTaskAdded") << R"(TransTaskAdded('{"isUpload": true}'))" << "" << "" << "" << "";
    QTest::newRow("ShowUserInfoWnd") << R"(ShowUserInfoWnd('{"show": "true"}'))" << "" << "" << "" << "/v2/user/info/get";
    QTest::newRow("ShowSearchWnd") << R"(ShowSearchWnd('{"show": "true", "xinset": "120.000000"}'))" << "" << "" << "" << "";
}

void tst_ServicePages::browserAnswersClientCalls()
{
    QFETCH(QString, call);
    QFETCH(QString, command);
    QFETCH(QString, keyPath);
    QFETCH(QString, expected);
    QFETCH(QString, request);

    showPlanSelected();
    PageUnderTest &page = browser();
    // Opening /Projects has just requested its listing; if that stayed recorded, the RefreshFolder
    // row would pass without any refresh.
    m_service->clearRequests();
    // For "GetSelectedPaths('{}')" this checks GetSelectedPaths. A missing function would only
    // make eval() return nothing, and the rows that expect no reaction would still pass.
    QVERIFY(page.eval(QStringLiteral("typeof window.%1").arg(call.left(call.indexOf(QLatin1Char('('))))).toString()
            == QLatin1String("function"));
    page.eval(call);
    if (!request.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(!m_service->requests(request).isEmpty(), 10000);
    // Read after the awaited request, so calls the page made up to that point are included.
    const QList<NativeCall> calls = page.calls();
    if (command.isEmpty()) {
        // A row without a command still accepts SetSearchKey as the first call.
        QVERIFY(calls.isEmpty() || calls.first().name == QLatin1String("SetSearchKey"));
        return;
    }
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().name, command);
    if (keyPath.isEmpty())
        QCOMPARE(calls.first().argument, QString());
    else
        QCOMPARE(at(calls.first().data(), keyPath).toString(), expected);
}

NIMBRA_TEST(tst_ServicePages)
#include "tst_ServicePages.moc"
