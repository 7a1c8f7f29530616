/*
 * Keeps one process-wide set of style texts behind a single mutex. The named setters and
 * setValueForName both write through set, and the getters read through get, so each field access
 * takes the lock exactly once. Locking is per field: two getters called in a row may see values
 * from before and after another thread's update.
 */
#include "NDStyleModel.h"

NDStyleModel &NDStyleModel::shareStyleModel()
{
    static NDStyleModel model;
    return model;
}

// The caller passes the member by reference, which reads nothing yet; the copy made by the return
// happens while the lock is held, so no reference to shared text escapes.
QString NDStyleModel::get(const QString &field) const
{
    std::lock_guard lock(m_mutex);
    return field;
}

// The mutex is not recursive, so this must not be called with it already held.
void NDStyleModel::set(QString &field, const QString &value)
{
    std::lock_guard lock(m_mutex);
    field = value;
}

bool NDStyleModel::setValueForName(const QString &name, const QString &value)
{
    // Pairs each accepted name with a pointer to its member, so a new field needs a row here as
    // well as its getter and setter.
    const std::pair<const char *, QString NDStyleModel::*> fields[] = {
        {"custom_company_space_zh_name", &NDStyleModel::m_companySpaceZh},
        {"custom_my_space_zh_name", &NDStyleModel::m_mySpaceZh},
        {"custom_default_selected_node", &NDStyleModel::m_defaultSelectedNode},
        {"custom_preview_type", &NDStyleModel::m_previewType},
        {"custom_company_space_en_name", &NDStyleModel::m_companySpaceEn},
        {"custom_my_space_en_name", &NDStyleModel::m_mySpaceEn},
        {"custom_main_logo", &NDStyleModel::m_mainLogo},
        {"custom_main_color", &NDStyleModel::m_mainColor},
    };
    for (const auto &[fieldName, member] : fields) {
        // The match is exact and case-sensitive; an unknown name falls through the loop and
        // changes nothing.
        if (name == QLatin1String(fieldName)) {
            set(this->*member, value);
            return true;
        }
    }
    return false;
}

QString NDStyleModel::custom_company_space_zh_name() const { return get(m_companySpaceZh); }
QString NDStyleModel::custom_my_space_zh_name() const { return get(m_mySpaceZh); }
QString NDStyleModel::custom_default_selected_node() const { return get(m_defaultSelectedNode); }
QString NDStyleModel::custom_preview_type() const { return get(m_previewType); }
QString NDStyleModel::custom_company_space_en_name() const { return get(m_companySpaceEn); }
QString NDStyleModel::custom_my_space_en_name() const { return get(m_mySpaceEn); }
QString NDStyleModel::custom_main_logo() const { return get(m_mainLogo); }
QString NDStyleModel::custom_main_color() const { return get(m_mainColor); }
void NDStyleModel::setCustom_company_space_zh_name(const QString &value) { set(m_companySpaceZh, value); }
void NDStyleModel::setCustom_my_space_zh_name(const QString &value) { set(m_mySpaceZh, value); }
void NDStyleModel::setCustom_default_selected_node(const QString &value) { set(m_defaultSelectedNode, value); }
void NDStyleModel::setCustom_preview_type(const QString &value) { set(m_previewType, value); }
void NDStyleModel::setCustom_company_space_en_name(const QString &value) { set(m_companySpaceEn, value); }
void NDStyleModel::setCustom_my_space_en_name(const QString &value) { set(m_mySpaceEn, value); }
void NDStyleModel::setCustom_main_logo(const QString &value) { set(m_mainLogo, value); }
void NDStyleModel::setCustom_main_color(const QString &value) { set(m_mainColor, value); }
