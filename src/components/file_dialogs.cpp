/*
 * Runs Qt's own file dialog with an icon provider that judges entries only by what a stat gives.
 * ChooseFileToOpen and ChooseFileToSave set the accept and file modes, then share Run, which
 * returns the chosen path or an empty string.
 */
#include "components/file_dialogs.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>

namespace {
// Folder, file or drive from what a stat says, drawn as the style draws them;
// never the contents' type.
class NameOnlyIcons : public QFileIconProvider {
public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override {
        // A root path, such as a drive, gets the drive icon.
        if (info.isRoot()) return icon(Drive);
        return icon(info.isDir() ? Folder : File);
    }
    QString type(const QFileInfo& info) const override {
        if (info.isDir()) return QStringLiteral("Cartella");
        const QString suffix = info.suffix();
        // "data.csv" gives "File CSV"; a name with no suffix gives "File".
        return suffix.isEmpty() ? QStringLiteral("File") : QStringLiteral("File ") + suffix.toUpper();
    }
};

NameOnlyIcons& Icons() {
    // A function-local static outlives every dialog that points at it.
    static NameOnlyIcons icons;
    return icons;
}

QString Run(QFileDialog& dialog, QString* chosenFilter) {
    // Qt's own dialog (a platform's would look into the files itself), with
    // icons that need no read.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Keeps the dialog from looking inside folders for icons of their own.
    dialog.setOption(QFileDialog::DontUseCustomDirectoryIcons);
    dialog.setIconProvider(&Icons());
    // Cancel, or an accept with no file selected, gives an empty string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    // On cancel `chosenFilter` is left untouched.
    if (chosenFilter != nullptr) *chosenFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles().constFirst();
}
}  // namespace

QString ChooseFileToOpen(QWidget* parent, const QString& title, const QString& folder, const QString& filter) {
    QFileDialog dialog(parent, title, folder, filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Only one file that already exists can be accepted.
    dialog.setFileMode(QFileDialog::ExistingFile);
    return Run(dialog, nullptr);
}

QString ChooseFileToSave(QWidget* parent, const QString& title, const QString& proposed, const QString& filter,
                         QString* chosenFilter, bool confirmOverwrite) {
    QFileDialog dialog(parent, title, proposed, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Without the confirmation, an existing name is returned without asking the user.
    if (!confirmOverwrite) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    return Run(dialog, chosenFilter);
}
