#pragma once

#include <QString>

// The files supplied beside the program (firmware images and their boot
// assets), as opposed to the ones compiled into it as Qt resources.
namespace AssetRoot {
// The folder that holds "assets/...": the program's folder unless overridden.
QString folder();
// A path below the folder, e.g. path("assets/firmware/repartition_OTA.bin").
QString path(const QString &relative);
// Points the folder elsewhere (tests); an empty text goes back to the program's folder.
void setFolderForTesting(const QString &folder);
} // namespace AssetRoot
