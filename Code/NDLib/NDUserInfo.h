/*
 * Holds the signed-in user's record as a value type whose fields are text throughout, flags and
 * amounts included. Each field is also a property of the same name, and attributeMapDictionary()
 * gives the base class the key that goes with a field. The administrator test works on the stored
 * role and so depends on the record having been filled first.
 */
#pragma once

#include "NDBaseModelObject.h"

#include <QString>

// The signed-in user's record, as the user-information answer gives it.
class NDUserInfo : public NDBaseModelObject
{
    Q_GADGET
    ND_MODEL_OBJECT
    Q_PROPERTY(QString accountId MEMBER accountId)
    Q_PROPERTY(QString ctime MEMBER ctime)
    Q_PROPERTY(QString email MEMBER email)
    Q_PROPERTY(QString emailChk MEMBER emailChk)
    Q_PROPERTY(QString location MEMBER location)
    Q_PROPERTY(QString mobile MEMBER mobile)
    Q_PROPERTY(QString mobileChk MEMBER mobileChk)
    Q_PROPERTY(QString passwordChangeable MEMBER passwordChangeable)
    Q_PROPERTY(QString photo MEMBER photo)
    Q_PROPERTY(QString quota MEMBER quota)
    Q_PROPERTY(QString status MEMBER status)
    Q_PROPERTY(QString uid MEMBER uid)
    Q_PROPERTY(QString role MEMBER role)
    Q_PROPERTY(QString from_domain_account MEMBER from_domain_account)
    Q_PROPERTY(QString used MEMBER used)
    Q_PROPERTY(QString userName MEMBER userName)
    Q_PROPERTY(QString userSlug MEMBER userSlug)
    Q_PROPERTY(QString second_auth MEMBER second_auth)
    Q_PROPERTY(QString second_auth_type MEMBER second_auth_type)
    Q_PROPERTY(QString docs_online_edit MEMBER docs_online_edit)
    Q_PROPERTY(QString isBinding MEMBER isBinding)
    Q_PROPERTY(QString color MEMBER color)
    Q_PROPERTY(QString authen_type MEMBER authen_type)
    Q_PROPERTY(QString use_local_quota MEMBER use_local_quota)

public:
    QString accountId;
    QString ctime;
    QString email;
    QString emailChk;
    QString location;
    QString mobile;
    QString mobileChk;
    QString passwordChangeable;
    QString photo;
    // Text like `used`, so convert both before comparing them: as text "9" sorts after "10".
    QString quota;
    QString status;
    QString uid;
    QString role;                 // bit 0x4: administrator
    QString from_domain_account;  // "0": a local account
    QString used;
    QString userName;
    QString userSlug;
    QString second_auth;
    QString second_auth_type;
    QString docs_online_edit;
    QString isBinding;
    QString color;
    QString authen_type;
    QString use_local_quota;      // "1": the user has personal storage

    // A pair gives the field name and then its key in the answer, such as accountId and
    // "account_id"; a single name serves as both.
    AttributeMap attributeMapDictionary() const override;

    // The one administrator test: bit 0x4 of `role` by the text-to-number
    // rule, or `role` equal to "admin".
    bool isAdministrator() const;
};
