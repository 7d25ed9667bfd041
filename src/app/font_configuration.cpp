#include "app/font_configuration.h"

#ifdef ALTROVA_PRELOAD_FONTCONFIG
#include <fontconfig/fontconfig.h>

// What FcInit reads, less the configuration templates that it also parses for
// their descriptions (about 40 % of its work; nothing here lists them). Where
// that cannot be done, FcInit itself.
void readFontConfiguration()
{
    FcConfig *config = FcConfigCreate();
    bool current = false;
    if (config && FcConfigParseAndLoad(config, nullptr, FcTrue)) {
        // FcInit adds a cache folder where the configuration names none: that case is left to it.
        FcStrList *cacheDirs = FcConfigGetCacheDirs(config);
        const bool hasCacheDir = cacheDirs && FcStrListNext(cacheDirs);
        if (cacheDirs)
            FcStrListDone(cacheDirs);
        current = hasCacheDir && FcConfigBuildFonts(config) && FcConfigSetCurrent(config);
    }
    // The current configuration holds a reference of its own.
    if (config)
        FcConfigDestroy(config);
    if (!current)
        FcInit();
}
#else
void readFontConfiguration() {}
#endif
