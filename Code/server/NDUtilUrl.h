#pragma once

#include <QString>
#include <QVariant>

#include <functional>

namespace NDUtil {

// Value encoding of paths and form values: the UTF-8 bytes, keeping ASCII
// letters, digits and - _ . ! ~ ' ( ) / : @ = ; every other byte becomes %XX
// in upper-case hex (a space is %20, never "+"; an existing "%" is escaped
// again). A text that yields nothing comes back unchanged.
QString stringByURLEncodingStringParameter(const QString &text);

// The text pairs of request parameters, a map or a list of maps, in order;
// only texts are sent, callers turn flags and numbers into text first.
void forEachTextParameter(const QVariant &params, const std::function<void(const QString &, const QString &)> &visit);

} // namespace NDUtil
