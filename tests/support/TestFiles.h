// Files for transfer tests: one of random bytes to send, and a digest to compare
// what arrived with what was sent.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <fstream>
#include <random>
#include <string>

namespace qjtest {

// Writes `bytes` pseudo-random bytes (the same ones for the same seed); false when it could not.
inline bool WriteRandomFile(const std::string& path, size_t bytes, unsigned seed) {
    std::mt19937 generator{seed};
    std::string data(bytes, '\0');
    for (char& c : data)
        c = char(generator());
    std::ofstream out(path, std::ios::binary);
    out << data;
    return bool(out);
}

// SHA-256 of the file's bytes; empty when it cannot be read.
inline QByteArray FileDigest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

}  // namespace qjtest
