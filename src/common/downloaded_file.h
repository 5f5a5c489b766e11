#pragma once

#include <QString>

namespace zelmar {

// Finds an examinee's downloaded image: the file baseName + "." + any extension in the
// download subfolder of the kind (0 registration form, 1 physical examination, 2 additional
// form, 3 photo) of baseDir. The name is matched literally, ignoring case. Folder listings are
// cached and refreshed when the folder changes, so a lookup in a folder of 100,000 images
// costs no scan. Returns the full path, or an empty text when there is none.
QString FindDownloadedFile(const QString& baseDir, const QString& baseName, int subfolderIndex);

} // namespace zelmar
