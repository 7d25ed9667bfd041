/*
 * Turns the Base64 stub sources into a table of ready byte images and finds one by chip name. The
 * first lookup on a thread decodes every stub, and later ones on that thread only search the
 * finished table.
 */
#include "flasher/stub/stub_flashers.h"

#include "flasher/stub/stub_image_sources.h"

StubFlasher StubFlasher::fromBase64(quint32 entry, quint32 textStart, const char *textBase64, quint32 dataStart,
                                    const char *dataBase64)
{
    StubFlasher stub;
    stub.entry = entry;
    stub.textStart = textStart;
    // The QByteArray is built from a bare pointer, so the text must end in a zero character.
    stub.text = QByteArray::fromBase64(QByteArray(textBase64));
    stub.dataStart = dataStart;
    stub.data = QByteArray::fromBase64(QByteArray(dataBase64));
    return stub;
}

const StubFlasherTable &stubFlashers()
{
    // Each worker thread decodes its own copy, so nothing is shared between threads.
    thread_local const StubFlasherTable table = [] {
        StubFlasherTable built;
        built.reserve(size_t(kStubImageSourceCount));
        for (int i = 0; i < kStubImageSourceCount; ++i) {
            const StubImageSource &source = kStubImageSources[i];
            built.emplace_back(QString::fromLatin1(source.chipName),
                               StubFlasher::fromBase64(source.entry, source.textStart, source.textBase64,
                                                       source.dataStart, source.dataBase64));
        }
        return built;
    }();
    return table;
}

// The match is exact and case-sensitive. The pointer refers to an element of the calling thread's
// table: do not delete it, and do not keep it beyond that thread's life.
const StubFlasher *findStubFlasher(const QString &chipName)
{
    for (const auto &[name, stub] : stubFlashers()) {
        if (name == chipName)
            return &stub;
    }
    return nullptr;
}
