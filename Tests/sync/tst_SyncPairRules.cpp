/*
 * Runs one table of folder pairs through `SyncPairRules::refusalFor` and compares the refusal text
 * it returns. Each row gives a mode, a candidate pair, at most one stored pair and the expected
 * text. Qt calls `overlapChecks` once per row, and it expands "~", puts `~/real` and `~/link` on
 * disk and builds the stored list before asking the rule.
 */
#include "TestRegistry.h"

#include "SyncPairRules.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

// Sets the two paths and leaves the rest of the folder at its defaults, so rows differ by their
// paths alone.
SyncDisk storedAt(const QString &local, const QString &remote)
{
    SyncDisk folder;
    folder.diskPath = local;
    folder.romteEntry.path = remote;
    return folder;
}

// "~" stands for the test's home folder.
QString home(QString path)
{
    // Replaces each "~" in the text, not just a leading one, so a row's path may use it only for
    // the home folder. ".." is left in place for the rule to resolve.
    return path.replace(QLatin1Char('~'), QDir::homePath());
}

} // namespace

// The checks that every road storing a sync pair asks, as one table over the
// pure rule: "~/link" is a link to "~/real".
class tst_SyncPairRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void overlapChecks_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("storedLocal");
        QTest::addColumn<QString>("storedRemote");
        QTest::addColumn<QString>("refusal");

        // Serves two purposes: as a stored path it means that nothing is stored yet, and as the
        // refusal it means that the pair is accepted.
        const QString none;
        const QString same = QStringLiteral("The local folder you selected or itssubfolders has been set");
        // "Sub" and "Parent" describe the stored folder as seen from the candidate: with candidate
        // `~/p` and `~/p/in` stored, the stored one is the sub folder.
        const QString storedInside = QStringLiteral("Sub folder of the local folder exists as synchronization disk");
        const QString storedAbove = QStringLiteral("Parent folder of the local folder exists as synchronization disk");
        QTest::newRow("desktop in mode 1") << 1 << "~/Desktop" << "/A" << none << none << "Please select local folder";
        QTest::newRow("data folder") << 1 << "~/Documents/nimbra" << "/A" << none << none << "Please select local folder";
        QTest::newRow("inside the data folder") << 2 << "~/Documents/nimbra/x/Docs" << "/Docs" << none << none
                                                << "Please select local folder";
        QTest::newRow("holding the data folder") << 1 << "~/Documents" << "/A" << none << none << "Please select local folder";
        QTest::newRow("same cloud folder") << 1 << "~/p" << "/A/" << "~/q" << "/A" << "Sub folder of the cloud folder exists as synchronization disk";
        // "/a/b" is a textual prefix of "/a/bc" but not its parent folder. Mode 2 refuses this
        // pair, while the next row expects mode 1 to accept the same cloud paths.
        QTest::newRow("cloud prefix in mode 2") << 2 << "~/p/b" << "/a/b" << "~/q" << "/a/bc" << "This file folder has been synchronized";
        QTest::newRow("cloud prefix in mode 1") << 1 << "~/p" << "/a/b" << "~/q" << "/a/bc" << none;
        QTest::newRow("cloud parent") << 1 << "~/p" << "/a/b/c" << "~/q" << "/a/b" << "Parent folder of the cloud folder exists as synchronization disk";
        QTest::newRow("same local with trailing slash") << 1 << "~/x/" << "/B" << "~/x" << "/A" << same;
        QTest::newRow("link to a synced folder") << 1 << "~/link" << "/B" << "~/real" << "/A" << same;
        QTest::newRow("local child synced") << 1 << "~/p" << "/B" << "~/p/in" << "/A" << storedInside;
        QTest::newRow("local parent synced") << 1 << "~/p/in" << "/B" << "~/p" << "/A" << storedAbove;
        // Depends on `overlapChecks` having created `~/real` before it asks the rule. Nothing is
        // stored here, so the refusal comes from the disk alone.
        QTest::newRow("local exists in mode 2") << 2 << "~/real" << "/B/real" << none << none << "Folder with same name exists in local, please select another path.";
        QTest::newRow("free pair") << 2 << "~/free" << "/B/free" << "~/q" << "/A" << none;
        // The stored side is normalised like the candidate: its link, trailing
        // slash or ".." does not hide the folder it names.
        QTest::newRow("stored link, candidate the real folder") << 1 << "~/real" << "/B" << "~/link" << "/A" << same;
        QTest::newRow("stored link, candidate inside") << 1 << "~/real/in" << "/B" << "~/link" << "/A" << storedAbove;
        // `~/link/in` is not created by the test, yet the link above it must still resolve, giving
        // `~/real/in` below the candidate `~/real`.
        QTest::newRow("stored inside a link, candidate above") << 1 << "~/real" << "/B" << "~/link/in" << "/A" << storedInside;
        QTest::newRow("stored trailing slash, candidate the folder") << 1 << "~/x" << "/B" << "~/x/" << "/A" << same;
        QTest::newRow("stored trailing slash, candidate inside") << 1 << "~/x/in" << "/B" << "~/x/" << "/A" << storedAbove;
        QTest::newRow("stored trailing slash, candidate above") << 1 << "~/p" << "/B" << "~/p/x/" << "/A" << storedInside;
        QTest::newRow("stored with .., candidate the folder") << 1 << "~/p" << "/B" << "~/q/../p" << "/A" << same;
        QTest::newRow("stored with .., candidate inside") << 1 << "~/p/in" << "/B" << "~/q/../p" << "/A" << storedAbove;
        QTest::newRow("stored with .., candidate above") << 1 << "~/p" << "/B" << "~/q/../p/in" << "/A" << storedInside;
    }

    void overlapChecks()
    {
        QFETCH(int, mode);
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QString, storedLocal);
        QFETCH(QString, storedRemote);
        QFETCH(QString, refusal);
        // Repeated for each row: `mkpath` succeeds on a folder that is already there, and `link`
        // merely fails once the link exists, so a false result is no error here.
        QDir().mkpath(home(QStringLiteral("~/real")));
        QFile::link(home(QStringLiteral("~/real")), home(QStringLiteral("~/link")));
        QList<SyncDisk> stored;
        if (!storedLocal.isEmpty())
            stored << storedAt(home(storedLocal), storedRemote);
        const std::optional<QString> answer =
            SyncPairRules::refusalFor(mode, home(local), remote, stored, home(QStringLiteral("~/Desktop")));
        // An accepted pair has no text, so it becomes an empty one, which compares equal to
        // `none`.
        QCOMPARE(answer.value_or(QString()), refusal);
    }
};

NIMBRA_TEST(tst_SyncPairRules)

#include "tst_SyncPairRules.moc"
