#pragma once

#include <QString>

// Names the calling engine thread twice: for the system (top -H, debuggers; 15 characters kept) and
// as the Qt thread object name, which the data-source registry puts in connection names.
void nameEngineThread(const QString &name);
