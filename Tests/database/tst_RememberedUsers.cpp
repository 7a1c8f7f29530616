/*
 * Checks how remembered users are stored, listed and looked up, with a new task database under a
 * temporary HOME for each test. The tests act through NDDatabase and then look at the rows over
 * separate SQLite connections. Some rewrite the login times in between, so that the expected order
 * does not depend on the clock.
 */
#include "DatabaseTestSupport.h"
#include "TestRegistry.h"

#include "NDDatabase.h"
#include "NDUtilPassword.h"
#include "NDUtilText.h"

#include <QTest>

using namespace DatabaseTestSupport;

// The [user] table of the task database: one row per name, newest first.
class TestRememberedUsers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // HOME must change before createDatabase, because the database path is derived from it.
    void init()
    {
        m_home = std::make_unique<ScopedHome>();
        QVERIFY(NDDatabase().createDatabase());
    }
    // Resetting here matters for the next init: assigning over a live ScopedHome would build the
    // new one first, and the old one's destructor would then put the earlier HOME back.
    void cleanup() { m_home.reset(); }

    void signingInTwiceKeepsOneRow()
    {
        NDDatabase db;
        const QString name = QStringLiteral("O'Neil");
        const std::optional<QString> first = db.insertUserWithUserSlug(name, QStringLiteral("old secret"), QString());
        // 36 characters are the 32 hex digits of a UUID plus its four hyphens.
        QVERIFY(first && first->size() == 36);
        QCOMPARE(*first, first->toUpper());
        // Pretend the first sign-in was long ago, so "newer" does not hang on the clock.
        execute(QStringLiteral("update user set last_login_time = '20000101000000'"));

        // The same name must keep its id while password, time and reserved text are replaced.
        const std::optional<QString> second = db.insertUserWithUserSlug(name, QStringLiteral("new secret"), QStringLiteral("web"));
        QCOMPARE(second, first);
        const QString path = NDUtil::getDatabaseFilePath();
        QCOMPARE(column(path, QStringLiteral("select id from user where name = ?"), {name}), QStringList{*first});
        // With no row, value(0) gives an empty string and the next check fails. Times of 14
        // digits, year first, sort as text in time order.
        const QString time = column(path, QStringLiteral("select last_login_time from user")).value(0);
        QVERIFY(time > QStringLiteral("20000101000000"));
        QCOMPARE(time.size(), 14);
        // Comparing encoded texts relies on encodePassword giving the same result for the same
        // input.
        QCOMPARE(column(path, QStringLiteral("select password from user")),
                 QStringList{NDUtil::encodePassword(QStringLiteral("new secret"))});

        const std::optional<DBUserInfo> user = db.getUserWithUserName(name);
        QVERIFY(user);
        QCOMPARE(user->name, name);
        QCOMPARE(user->password, QStringLiteral("new secret"));
        QCOMPARE(user->reserved, QStringLiteral("web"));
        QCOMPARE(db.uuidInDBWithUserSlug(name), first);
    }

    // The rows go in as early, late and must come back reversed, so insertion order cannot pass
    // for sorting.
    void listedNewestFirst()
    {
        NDDatabase db;
        QVERIFY(db.insertUserWithUserSlug(QStringLiteral("early"), QStringLiteral("pw"), QString()));
        QVERIFY(db.insertUserWithUserSlug(QStringLiteral("late"), QString(), QString()));
        execute(QStringLiteral("update user set last_login_time = '20200101000000' where name = 'early'"));
        execute(QStringLiteral("update user set last_login_time = '20250101000000' where name = 'late'"));

        const std::optional<QList<DBUserInfo>> users = db.getAllUser();
        QVERIFY(users);
        QCOMPARE(users->size(), 2);
        QCOMPARE(users->at(0).name, QStringLiteral("late"));
        QCOMPARE(users->at(0).password, QString());
        QCOMPARE(users->at(1).name, QStringLiteral("early"));
        QCOMPARE(users->at(1).password, QStringLiteral("pw"));
        // An absent reserved text is stored the way the older client wrote it.
        QCOMPARE(users->at(1).reserved, QStringLiteral("(null)"));
    }

    void emptyNamesAndUnknownUsers()
    {
        NDDatabase db;
        // The literal text "(null)" is refused as a name just like an empty one, and neither
        // leaves a row.
        QCOMPARE(db.insertUserWithUserSlug(QStringLiteral("(null)"), QStringLiteral("pw"), QString()), std::nullopt);
        QCOMPARE(db.insertUserWithUserSlug(QString(), QStringLiteral("pw"), QString()), std::nullopt);
        QVERIFY(column(NDUtil::getDatabaseFilePath(), QStringLiteral("select name from user")).isEmpty());

        const std::optional<DBUserInfo> nobody = db.getUserWithUserName(QStringLiteral("nobody"));
        // An unknown name still yields a filled optional, so callers must check the fields to tell
        // that nobody was found.
        QVERIFY(nobody);
        QVERIFY(nobody->name.isEmpty() && nobody->password.isEmpty() && nobody->last_login_time.isEmpty());
        QVERIFY(!db.deleteUserWithId(QStringLiteral("any")));
    }

private:
    // Opens without the create flag, so a missing file throws instead of becoming a new empty
    // database.
    static void execute(const QString &sql)
    {
        SQLite::Database db(NDUtil::getDatabaseFilePath().toStdString(), SQLite::OPEN_READWRITE);
        db.setBusyTimeout(5000);
        db.exec(sql.toStdString());
    }

    std::unique_ptr<ScopedHome> m_home;
};

NIMBRA_TEST(TestRememberedUsers)
#include "tst_RememberedUsers.moc"
