#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

// One flasher stub image: two RAM segments and the address to start at.
struct StubFlasher {
    quint32 entry = 0;
    quint32 textStart = 0;
    QByteArray text;
    quint32 dataStart = 0;
    QByteArray data;

    // From the segments as standard Base64 text.
    static StubFlasher fromBase64(quint32 entry, quint32 textStart, const char *textBase64, quint32 dataStart,
                                  const char *dataBase64);
};

using StubFlasherTable = std::vector<std::pair<QString, StubFlasher>>;

// The stubs by chip name, in catalog order. Decoded once per thread at first use.
const StubFlasherTable &stubFlashers();
// The stub for this chip name, or none.
const StubFlasher *findStubFlasher(const QString &chipName);
