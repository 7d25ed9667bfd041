#pragma once

#include <QString>

class QWidget;
class WebPageHost;

// Opens the web engine module on the first call (Qt WebEngine, and Qt Quick
// under it, are not loaded before a page is wanted) and makes one page in it.
// None, with the reason in error, when the module cannot be opened.
WebPageHost *createWebPageHost(QWidget *parent, QString *error = nullptr);

// True once the module is open in this process.
bool webEngineLoaded();
