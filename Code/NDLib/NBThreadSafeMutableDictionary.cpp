#include "NBThreadSafeMutableDictionary.h"

// The dictionary of decoded values is the common case; instantiating it here
// checks every operation once.
template class NBThreadSafeMutableDictionary<QString, QVariant>;
