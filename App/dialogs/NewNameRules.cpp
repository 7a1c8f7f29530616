/*
 * Decides whether a typed name may be sent and which message key refuses it. The checks keep no
 * state and return a key rather than a translated text, so the caller does the translating; an
 * empty optional means the name passes.
 */
#include "NewNameRules.h"

#include "NDUtilText.h"

namespace NewNameRules {

namespace {

QString extensionOf(const QString &path)
{
    // Only the last component counts, so a dot in a folder's name is ignored. "/a.b/c.tar.gz"
    // gives "gz", ".profile" gives "profile", and both "name" and "name." give an empty string.
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

} // namespace

std::optional<QString> blankRefusal(const QString &typed, Dialog dialog)
{
    const QString trimmed = typed.trimmed();
    // The two keys differ only in the final full stop; each must match its string-table entry
    // exactly.
    if (trimmed.isEmpty())
        return dialog == Dialog::Rename ? QStringLiteral("Filename cannot be empty")
                                        : QStringLiteral("Filename cannot be empty.");
    if (trimmed == QLatin1String(".") || trimmed == QLatin1String(".."))
        return QStringLiteral("File/folder names cannot be. And.. named");
    return std::nullopt;
}

std::optional<QString> contentRefusal(const QString &typed, Dialog dialog)
{
    if (NDUtil::isIncludeSpecialCharact(typed)) {
        // The keys list the characters themselves: the rename dialog's with
        // one backslash, the new-name dialog's with two.
        switch (dialog) {
        case Dialog::Rename:
            return QStringLiteral("Filename cannot contain special characters: \\/:*?\"<>|");
        case Dialog::NewFolder:
            return QStringLiteral("folderName cannot contain special characters: \\\\/:*?\"<>|");
        case Dialog::NewDocument:
            return QStringLiteral("fileName cannot contain special characters: \\\\/:*?\"<>|");
        }
    }
    // 254 units pass and 255 are refused. Surrounding spaces count, because the name is not
    // trimmed here.
    if (typed.size() > MaxNameUnits)
        return QStringLiteral("Path should be less than 255 characters");
    return std::nullopt;
}

std::optional<QString> refusal(const QString &typed, Dialog dialog)
{
    // Blank comes first, so a name of 300 spaces is reported as empty, not as too long.
    if (auto blank = blankRefusal(typed, dialog))
        return blank;
    return contentRefusal(typed, dialog);
}

bool isUnchanged(const QString &typed, const QString &current)
{
    // Only the typed side is trimmed: " a.txt " equals "a.txt", but "A.txt" does not.
    return typed.trimmed() == current;
}

bool changesExtension(const QString &fromPath, const QString &toPath)
{
    // The comparison is case-sensitive, so going from "a.txt" to "a.TXT" counts as a change.
    return extensionOf(fromPath) != extensionOf(toPath);
}

} // namespace NewNameRules
