#pragma once

#include <QStringList>

namespace qv {

// The image files named on the command line (the arguments after the program's name) as a
// file manager's "Open with" passes them, paths or file URLs, made absolute as a drop gives
// them. "--" ends the options; an option before it throws EBatchUsage, since every option
// belongs to the batch mode.
QStringList OpenWithFileNames(const QStringList& arguments);

} // namespace qv
