/*
 * Creates the demo account and, once that has worked, walks a fixed table of paths and writes them
 * into the tree in the new user's name. The result is true only for the run that filled the
 * spaces; an existing login or a refused account returns false before anything is written. The
 * existing-login check is what makes a repeated call harmless to files the demo user has changed
 * since.
 */
#include "DemoSeeder.h"

#include "ServiceContext.h"

bool seedDemo(ServiceContext &context)
{
    if (context.accounts.findForLogin(QStringLiteral("demo")))
        return false;
    auto demo = context.accounts.addUser(QStringLiteral("demo"), QStringLiteral("demo"),
                                         QJsonObject{{QStringLiteral("user_name"), QStringLiteral("Demo User")},
                                                     {QStringLiteral("email"), QStringLiteral("demo@example.com")}});
    if (!demo.ok())
        return false;
    const qint64 id = demo.value().id;
    struct Item { const char *space; const char *path; const char *content; };
    // A null content marks a folder; any other text becomes the bytes of a file.
    static const Item Items[] = {
        {"ent", "/Projects", nullptr},
        {"ent", "/Projects/Plan.txt", "Quarterly plan\n1. Ship the desktop client\n2. Celebrate\n"},
        {"ent", "/Projects/Reports/Summary.txt", "Everything is on track.\n"},
        {"ent", "/Handbook", nullptr},
        {"ent", "/Team Room", nullptr},
        {"self", "/Documents/Notes.txt", "Remember to try the sync folders.\n"},
        {"self", "/Documents/Ideas.md", "# Ideas\n- more coffee\n"},
        {"self", "/Photos", nullptr},
        {"share_out", "/Shared by me/Readme.txt", "This folder is shared with the team.\n"},
        {"share_in", "/From colleagues/Agenda.txt", "Monday: planning\nFriday: demo\n"},
    };
    for (const Item &item : Items) {
        const QString space = QString::fromLatin1(item.space);
        // The space "ent" has owner 0 and the others belong to the new user: with id 7,
        // "/Handbook" goes to {0, "ent"} and "/Photos" to {7, "self"}.
        const SpaceRef where{space == QLatin1String("ent") ? 0 : id, space};
        const QString path = QString::fromUtf8(item.path);
        if (item.content)
            context.storeContent(where, path, id, QByteArray(item.content));
        else
            context.tree.makeFolder(where, path, id);
    }
    // One team folder, so the team rules show.
    if (const auto team = context.tree.node(SpaceRef{0, QStringLiteral("ent")}, QStringLiteral("/Team Room"))) {
        // The other marks stay unset, so EntryWriter::members() falls back to its defaults for
        // them.
        ServiceContext::ItemMarks marks;
        marks.team = true;
        context.setItemMarks(team->neid, marks);
    }
    return true;
}
