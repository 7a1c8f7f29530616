/*
 * Turns a decoded list of grants into a container with one nested record per dictionary element.
 */
#include "ShareEntry.h"

void ShareEntry::fill(const QVariantMap &d)
{
    const auto value = [&d](const char *key) { return NDScalar::fromVariant(d.value(QLatin1String(key))); };
    agent_id = value("agent_id");
    agent_name = value("agent_name");
    agent_type = value("agent_type");
    allowed_mask = value("allowed_mask");
    denied_mask = value("denied_mask");
    share_id = value("id");
    is_subteam_inheritable = value("is_subteam_inheritable");
    mtime = value("mtime");
    neid = value("neid");
    nsid = value("nsid");
    path = value("path");
    path_type = value("path_type");
    privilege_id = value("privilege_id");
    privilege_name = value("privilege_name");
}

ShareEntry ShareEntry::initWithAttributes(const QVariant &grants)
{
    ShareEntry container;
    // Anything but a list, a single dictionary included, gives an empty container rather than an
    // error.
    if (grants.typeId() != QMetaType::QVariantList)
        return container;
    const QVariantList list = grants.toList();
    for (const QVariant &element : list) {
        if (element.typeId() != QMetaType::QVariantMap)
            continue;
        ShareEntry grant;
        grant.fill(element.toMap());
        // Filling the container again overwrites the fields of the element before. For the list
        // {A}, "x", {B}, shareArray holds A and B, and the container's own fields are B's.
        container.fill(element.toMap());
        container.shareArray.append(std::move(grant));
    }
    return container;
}
