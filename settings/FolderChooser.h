#pragma once
#include <QDialog>

#include <string>

class QDialogButtonBox;
class QFileSystemModel;
class QLineEdit;
class QTreeView;

namespace ft {

// Chooses a folder and can change nothing: it lists folders only, and offers no new folder,
// no renaming, no deleting and no drag and drop. A process with root's rights shows this
// instead of the toolkit's file dialog, which would be a file manager of the whole system.
class CReadOnlyFolderChooser : public QDialog {
public:
    CReadOnlyFolderChooser(QWidget* parent, const std::string& startFolder);

    // Selects an existing folder (absolute path) and shows it; false when there is none.
    bool SelectFolder(const std::string& folder);
    // The selected folder ending with '/', or empty when none is selected.
    std::string SelectedFolder() const;

    const QFileSystemModel* Model() const { return m_model; }
    QTreeView* View() const { return m_view; }
    QDialogButtonBox* Buttons() const { return m_buttons; }

    void accept() override;

private:
    void OnSelectionChanged();

    QFileSystemModel* m_model;
    QTreeView* m_view;
    QLineEdit* m_path;
    QDialogButtonBox* m_buttons;
};

// Runs the chooser modally from `startFolder`; the chosen folder ending with '/', or an empty
// text when cancelled.
std::string ChooseFolderReadOnly(QWidget* parent, const std::string& startFolder);

} // namespace ft
