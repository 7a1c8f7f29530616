#pragma once

#include <QString>

#include <mutex>

// The enterprise's customisation that the server hands out after sign-in:
// space names, default page, preview type, logo and colour. Fields the server
// does not send keep their earlier values; nothing clears the record.
class NDStyleModel
{
public:
    static NDStyleModel &shareStyleModel();

    // The field named like the server's style item; false for any other name.
    bool setValueForName(const QString &name, const QString &value);

    QString custom_company_space_zh_name() const;
    QString custom_my_space_zh_name() const;
    QString custom_default_selected_node() const;
    QString custom_preview_type() const;
    QString custom_company_space_en_name() const;
    QString custom_my_space_en_name() const;
    QString custom_main_logo() const;
    QString custom_main_color() const;
    void setCustom_company_space_zh_name(const QString &value);
    void setCustom_my_space_zh_name(const QString &value);
    void setCustom_default_selected_node(const QString &value);
    void setCustom_preview_type(const QString &value);
    void setCustom_company_space_en_name(const QString &value);
    void setCustom_my_space_en_name(const QString &value);
    void setCustom_main_logo(const QString &value);
    void setCustom_main_color(const QString &value);

private:
    NDStyleModel() = default;
    QString get(const QString &field) const;
    void set(QString &field, const QString &value);

    mutable std::mutex m_mutex;
    QString m_companySpaceZh;
    QString m_mySpaceZh;
    QString m_defaultSelectedNode;
    QString m_previewType;
    QString m_companySpaceEn;
    QString m_mySpaceEn;
    QString m_mainLogo;
    QString m_mainColor;
};
