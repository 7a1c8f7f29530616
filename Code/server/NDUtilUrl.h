#pragma once

#include <QString>

namespace NDUtil {

// Value encoding of paths and form values: the UTF-8 bytes, keeping ASCII
// letters, digits and - _ . ! ~ ' ( ) / : @ = ; every other byte becomes %XX
// in upper-case hex (a space is %20, never "+"; an existing "%" is escaped
// again). A text that yields nothing comes back unchanged.
QString stringByURLEncodingStringParameter(const QString &text);

} // namespace NDUtil
