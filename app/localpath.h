#pragma once

#include <QString>
#include <QUrl>

#include <string>

namespace qv {

// File names cross between the windows (QString) and the page model and the export, which
// take the bytes the file system holds. Qt decodes names as UTF-8 and turns bytes that are
// not UTF-8 (a Latin-1 "caf\xE9.png") into U+FFFD, which no longer names the file.

// The bytes of a file name. A name that does not exist as encoded is looked up in its folder
// among the names that decode to it, so that a file Qt listed with a lossy name still opens.
std::string LocalPath(const QString& name);
// The exact bytes of a local file URL (its percent-encoding keeps every byte).
std::string LocalPathOfUrl(const QUrl& url);
// The name for showing; lossy for names that are not UTF-8.
QString DisplayPath(const std::string& path);

} // namespace qv
