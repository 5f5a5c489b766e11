#pragma once

// The data folder holds examinees' identity numbers, addresses and telephone numbers, and the
// stored (reversible) office password: on a machine shared by several users, only the owner may
// read any of it. New files and folders are made readable by their owner only (0600 / 0700),
// whoever creates them (the databases, packages, images, logs, the temporary files beside them),
// and a data folder made by an older version is brought to the same modes when it is opened.

#include <QString>

namespace zelmar {

// Takes group and other permissions out of the creation mask of the process, once; every file
// and folder created afterwards is its owner's only.
void keepNewFilesPrivate();

// The mode for a file made with an explicit mode (a temporary file renamed into place, which
// mkstemp makes 0600 whatever the mask): 0600 once keepNewFilesPrivate has run, else 0644.
unsigned newFileMode();

// Takes group and other permissions off one file or folder (its owner's stay as they are);
// false when the entry is missing or its mode cannot be changed. Symbolic links are left alone.
bool makePrivate(const QString& path);

// makePrivate on `folder` and every entry below it down to `depth` levels (1: its own entries).
// Bounded so that opening a workspace never walks thousands of downloaded images: a folder made
// private already closes everything beneath it to other users.
void makeTreePrivate(const QString& folder, int depth);

} // namespace zelmar
