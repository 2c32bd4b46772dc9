/*
 * Collects the arguments as absolute local paths in one pass, keeping their order and repeats and
 * not checking that the files exist.
 */
#include "app/openwith.h"

#include "cli/batch_main.h"

#include <QFileInfo>
#include <QUrl>

namespace qv {

QStringList OpenWithFileNames(const QStringList& arguments) {
    QStringList names;
    bool filesOnly = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Only the first "--" is dropped; a lone "-" or, after "--", "-a.png" counts as a path.
        if (!filesOnly && argument == QLatin1String("--")) {
            filesOnly = true;
        } else if (!filesOnly && argument.size() > 1 && argument.startsWith(QLatin1Char('-'))) {
            throw OptionWithoutOutput(argument.toStdString());
        } else if (argument.startsWith(QLatin1String("file:"))) {
            names << QUrl(argument).toLocalFile();
        } else {
            names << QFileInfo(argument).absoluteFilePath();
        }
    }
    return names;
}

} // namespace qv
