#pragma once

#include <QByteArray>
#include <QString>

// Unpacks `data` as an archive in every way the fuzzer tries; empty when all went well, else
// what went wrong. Shared by the fuzzer and the replay of its kept inputs.
QString checkZipInput(const QByteArray& data);
