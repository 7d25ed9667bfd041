#pragma once

#include "utils/archive/firmware_archive.h"

#include <QList>

// What decides which web-UI image of an archive fits the connected logger.
struct UiImageTarget {
    bool bleFamily = false;
    // The upload will go over a connected Bluetooth link.
    bool overBluetooth = false;
    bool isLumo = false;
};

// The entry index of the fitting web-UI image, or -1. Images sit in folders
// whose names begin with "UI"; their file names mark the edition ("AV_UI",
// "AVL_UI", "AVU_UI"), or for older loggers the folder's name does ("LUMO"
// for the small edition, "AV" for the others).
int pickUiImage(const QList<FirmwareArchive::Entry> &entries, const UiImageTarget &target);
