// Makes the HOME it runs in remember a sign-in, as the sign-in window stores
// one when the user ticks "Sign in automatically":
//
//   apprun-remember-user NAME PASSWORD
//       configuration auto_login_user = NAME, the remembered row of NAME in
//       NDTask.db, the user default "WebAutoLogin" on.
#include "NDConfig.h"
#include "NDDatabase.h"
#include "UserDefaults.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    if (!config)
        return 1;
    config->setAutoLoginUserId(args.at(1));
    if (!NDConfig::saveConfigInfo(*config))
        return 1;
    NDDatabase database;
    database.createDatabase();
    const std::optional<QString> row = database.insertUserWithUserSlug(args.at(1), args.at(2), QStringLiteral("0"));
    if (!row || row->isEmpty())
        return 1;
    UserDefaults::standard().setValue(QStringLiteral("WebAutoLogin"), true);
    UserDefaults::standard().synchronize();
    return 0;
}
