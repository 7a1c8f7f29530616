#pragma once

#include "ItemTaskMarks.h"
#include "NDScalar.h"

#include <QList>
#include <QString>
#include <QVariant>

// One share or privilege grant on a folder. Made from the list of grants:
// shareArray holds one record per grant and the container itself ends with
// the fields of the last one.
class ShareEntry : public ItemTaskMarks
{
public:
    static ShareEntry initWithAttributes(const QVariant &grants);

    NDScalar agent_id;
    NDScalar agent_name;
    NDScalar agent_type;
    NDScalar allowed_mask;
    NDScalar denied_mask;
    NDScalar share_id;      // from "id"
    NDScalar is_subteam_inheritable;
    NDScalar mtime;
    NDScalar neid;
    NDScalar nsid;
    NDScalar path;
    NDScalar path_type;
    NDScalar privilege_id;
    NDScalar privilege_name;
    QList<ShareEntry> shareArray;
    NDScalar dir_type;

private:
    void fill(const QVariantMap &grant);
};
