#include "NBThreadSafeMutableArray.h"

// The list of decoded values is the common case; instantiating it here checks
// every operation once.
template class NBThreadSafeMutableArray<QVariant>;
template class NBThreadSafeMutableArray<QString>;
