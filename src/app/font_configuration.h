#pragma once

// Reads the system's font configuration (fontconfig) ahead of the toolkit,
// which then finds it loaded. Does nothing where the toolkit reads fonts some
// other way.
void readFontConfiguration();
