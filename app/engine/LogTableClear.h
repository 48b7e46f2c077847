#pragma once

#include <QString>

class DataSourceRegistry;
struct Settings;

// Empties the log table of the general database once the operator has confirmed Clear Report
// with the password. Row numbers then start again at 0.
//
// GUI thread (its own named connection there).
namespace LogTableClear {

// False with a text naming the alias and table and the driver's reason; the password never
// appears in it.
bool clear(DataSourceRegistry &registry, const Settings &settings, QString *error);

} // namespace LogTableClear
