#include "app/localpath.h"

#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

namespace qv {

namespace {

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The entry of `folder` whose name decodes to `name`; empty when there is none.
std::string FindEntry(const std::string& folder, const QString& name) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "/" : folder.c_str()),
                                                  ::closedir);
    if (!dir)
        return {};
    while (const dirent* entry = ::readdir(dir.get())) {
        if (QFile::decodeName(entry->d_name) == name)
            return entry->d_name;
    }
    return {};
}

} // namespace

std::string LocalPath(const QString& name) {
    const std::string bytes = QFile::encodeName(name).toStdString();
    if (Exists(bytes) || !name.contains(QChar::ReplacementCharacter))
        return bytes;
    const qsizetype cut = name.lastIndexOf(QLatin1Char('/'));
    if (cut < 0)
        return bytes;
    const std::string folder = LocalPath(name.left(cut));
    const std::string entry = FindEntry(folder, name.mid(cut + 1));
    if (entry.empty())
        return folder + "/" + QFile::encodeName(name.mid(cut + 1)).toStdString();
    return folder + "/" + entry;
}

std::string LocalPathOfUrl(const QUrl& url) {
    const std::string bytes =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
    // A URL made from an already lossy name carries U+FFFD: look the name up instead.
    return Exists(bytes) ? bytes : LocalPath(url.toLocalFile());
}

QString DisplayPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

} // namespace qv
