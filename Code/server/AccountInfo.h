/*
 * Holds one enterprise account as plain texts that the base class can fill by name. The property
 * list exposes the members to Qt's meta-object system, and the attribute map says which answer key
 * feeds which of them. The two domain levels lie outside that map and need a separate call to
 * setDomain.
 */
#pragma once

#include "NDBaseModelObject.h"

#include <QString>
#include <QVariant>

// The enterprise account, as the account-information answer gives it.
class AccountInfo : public NDBaseModelObject
{
    // Gives a plain value class a meta-object without QObject, so its properties can be reached by
    // name. A new field needs its member, a Q_PROPERTY and an entry in the attribute map.
    Q_GADGET
    ND_MODEL_OBJECT
    Q_PROPERTY(QString complete_trial_task MEMBER complete_trial_task)
    Q_PROPERTY(QString _id MEMBER _id)
    Q_PROPERTY(QString contact MEMBER contact)
    Q_PROPERTY(QString company MEMBER company)
    Q_PROPERTY(QString timeCreate MEMBER timeCreate)
    Q_PROPERTY(QString default_user_quota MEMBER default_user_quota)
    Q_PROPERTY(QString description_en MEMBER description_en)
    Q_PROPERTY(QString timeExpire MEMBER timeExpire)
    Q_PROPERTY(QString email MEMBER email)
    Q_PROPERTY(QString mobile MEMBER mobile)
    Q_PROPERTY(QString industry MEMBER industry)
    Q_PROPERTY(QString timeModify MEMBER timeModify)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString phone MEMBER phone)
    Q_PROPERTY(QString name_en MEMBER name_en)
    Q_PROPERTY(QString status MEMBER status)
    Q_PROPERTY(QString scale MEMBER scale)
    Q_PROPERTY(QString timeStart MEMBER timeStart)
    Q_PROPERTY(QString type MEMBER type)
    Q_PROPERTY(QString website MEMBER website)
    Q_PROPERTY(QString first_level_domain MEMBER first_level_domain)
    Q_PROPERTY(QString second_level_domain MEMBER second_level_domain)

public:
    QString complete_trial_task;
    QString _id;
    QString contact;
    QString company;
    // The four time fields are named differently from their keys: this one comes from "ctime".
    QString timeCreate;
    QString default_user_quota;
    QString description_en;
    QString timeExpire;
    QString email;
    QString mobile;
    QString industry;
    QString timeModify;
    QString name;
    QString phone;
    QString name_en;
    QString status;
    QString scale;
    QString timeStart;
    QString type;
    QString website;
    // Both stay null until setDomain meets a dictionary that holds a "domain" object.
    QString first_level_domain;
    QString second_level_domain;

    AttributeMap attributeMapDictionary() const override;
    // The two domain fields from the answer's nested "domain" object.
    void setDomain(const QVariant &answer);
};
