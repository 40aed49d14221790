#pragma once
// Open and save dialogs that choose each entry's icon and type from its name
// and kind alone: nothing in a folder is opened or read to draw the list (a
// read of /proc/kmsg or a FIFO would never return).
#include <QString>

class QWidget;

QString ChooseFileToOpen(QWidget* parent, const QString& title, const QString& folder, const QString& filter);
// `chosenFilter` gets the filter the user picked.
QString ChooseFileToSave(QWidget* parent, const QString& title, const QString& proposed, const QString& filter,
                         QString* chosenFilter, bool confirmOverwrite);
