/*
 * Holds one login as four string fields, with _id mapped to the attribute "id" and name, pass and
 * guid mapped under their own names.
 */
#pragma once

#include "NDBaseModelObject.h"

#include <QString>

// A remembered login.
class LoginUser : public NDBaseModelObject
{
    Q_GADGET
    ND_MODEL_OBJECT
    Q_PROPERTY(QString _id MEMBER _id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString pass MEMBER pass)
    Q_PROPERTY(QString guid MEMBER guid)

public:
    QString _id;
    QString name;
    QString pass;
    QString guid;

    AttributeMap attributeMapDictionary() const override
    {
        return attributeMap({{"_id", "id"}, "name", "pass", "guid"});
    }
};
