#pragma once

#include "AccountInfo.h"
#include "Delivery.h"
#include "Entries.h"
#include "Entry.h"
#include "ErrorInfo.h"
#include "Folder_Info.h"
#include "NDUserInfo.h"
#include "Revision.h"
#include "ShareEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

// The result of one server call: the answer text, the HTTP status as text
// (null when no answer arrived, and for a raw download answered 200 or 206)
// and, when the call failed, an ErrorInfo. The kinds below add the record
// parsed from the answer; they are filled only when errorInfo is empty.
class HttpResponse
{
public:
    virtual ~HttpResponse() = default;

    // Takes over response, status_code and errorInfo of another response.
    void setHttpResponse(const HttpResponse &other);
    bool succeeded() const { return !errorInfo.has_value(); }
    QString description() const { return response; }

    QString response;
    QString status_code;
    std::optional<ErrorInfo> errorInfo;
};

class SessionResponse : public HttpResponse
{
public:
    std::optional<NDUserInfo> userInfo;
};

class EntryResponse : public HttpResponse
{
public:
    Entry entry;
};

class ShareResponse : public HttpResponse
{
public:
    ShareEntry entry;
};

class RevisionResponse : public HttpResponse
{
public:
    QList<Revision> revisions;
};

class FolderInfoResponse : public HttpResponse
{
public:
    std::optional<Folder_Info> folderInfo;
};

class BatchResponse : public HttpResponse
{
public:
    QList<ErrorInfo> errorInfos;
};

class DeliveryResponse : public HttpResponse
{
public:
    QList<Delivery> deliveries;
};

class AccountInfoResponse : public HttpResponse
{
public:
    std::optional<AccountInfo> accountInfo;
};

class DeltaResponse : public HttpResponse
{
public:
    Entries entrys;
    NDScalar count;
    NDScalar cursor;
    NDScalar hasMore;
    NDScalar isReset;
};

class CommitResponse : public HttpResponse
{
public:
    QStringList neededBlock;
    NDScalar uploadId;
    std::optional<Entry> entry;
};

class RegionResponse : public HttpResponse
{
public:
    // Fills the fields from the region object; serverPath is the protocol
    // (which carries its "://") followed by the domain.
    void setRegion(const QVariant &region);

    QString serverPath;
    QString domain;
    QString regionId;
    QString name;
    QString protocol;
    QString weight;
};

class UploadResponse : public HttpResponse
{
};

class GetFileResponse : public HttpResponse
{
public:
    std::optional<QByteArray> data;
};

class UserEmailResponse : public HttpResponse
{
public:
    QVariantList userEmailArr;
};

class VersionResponse : public HttpResponse
{
public:
    std::optional<Version> version;
};
