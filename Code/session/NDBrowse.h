#pragma once

#include "NDBrowseParameters.h"

#include <QString>

#include <memory>

class NDBrowse;
// A browse has one identity: the history finds and removes steps by object,
// and a later search step may rewrite the recorded one.
using NDBrowsePtr = std::shared_ptr<NDBrowse>;

// One step of navigation in the remote tree: a folder listing or a search in
// a folder, with the parameters of its server request.
class NDBrowse
{
public:
    enum Style : qint64 { List = 0, Search = 1 };

    NDBrowse() = default;
    explicit NDBrowse(qint64 style) : browseStyle(style) {}

    static NDBrowsePtr browseWithStyle(qint64 style);
    // The other step's style and location (path, path type, from, prefix
    // neid); every other parameter as a new step has it.
    static NDBrowsePtr browseWithAnBrowse(const NDBrowsePtr &browse);

    // Same path type and path; the style and the other parameters are not
    // compared, so a search in the listed folder counts as the listing.
    bool isEqualToBrowse(const NDBrowsePtr &browse) const;
    // This step shows the other step's folder or a folder inside it, in the
    // same space.
    bool isEqualOrContainsBrowse(const NDBrowsePtr &browse) const;

    QString path() const { return browseParamates.path; }
    QString path_type() const { return browseParamates.pathType; }
    QString from() const { return browseParamates.from; }
    QString neid() const { return browseParamates.neid; }
    QString prefix_neid() const { return browseParamates.prefixNeid; }
    QString description() const;

    NDBrowseParameters browseParamates;
    qint64 browseStyle = List;
};
