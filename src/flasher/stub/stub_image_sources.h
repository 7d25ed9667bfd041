#pragma once

#include <QtGlobal>

// The published stub images as the build generates them from their JSON files.
struct StubImageSource {
    const char *chipName;
    const char *sourceFile;
    quint32 entry;
    quint32 textStart;
    const char *textBase64;
    quint32 dataStart;
    const char *dataBase64;
};

extern const StubImageSource kStubImageSources[];
extern const int kStubImageSourceCount;
