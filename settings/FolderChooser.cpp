/*
 * Shows a modal dialog that lists only the folders of the whole file system, from '/', and lets
 * the user pick one without any way to create, rename, move or delete anything. The constructor
 * builds a read-only folder model, a one-column tree view on it, a read-only path field and
 * OK/Cancel buttons. Each change of the view's current item runs OnSelectionChanged, which copies
 * SelectedFolder into the field and enables OK only for an existing absolute folder. accept checks
 * the folder again before closing, and ChooseFolderReadOnly runs the dialog and returns its
 * answer.
 */
#include "settings/FolderChooser.h"

#include "platform/FileSystem.h"
#include "platform/Folders.h"

#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace ft {

namespace {

// The leading '/' check refuses relative paths such as "tmp". The emptiness test comes first
// because front() must not be read on an empty string.
bool IsAbsoluteFolder(const std::string& path)
{
    return !path.empty() && path.front() == '/' && IsDirectory(path);
}

} // namespace

CReadOnlyFolderChooser::CReadOnlyFolderChooser(QWidget* parent, const std::string& startFolder)
    : QDialog(parent), m_model(new QFileSystemModel(this)), m_view(new QTreeView(this)), m_path(new QLineEdit(this)),
      m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setWindowTitle(QStringLiteral("Choose the update folder"));
    // Read-only refuses renames and drops in the model itself; the view below offers no other
    // way to change anything, and nothing here calls the model's mkdir or remove.
    m_model->setReadOnly(true);
    // Only directories are listed, without "." and "..", so every item the user can select is a
    // real folder.
    m_model->setFilter(QDir::Dirs | QDir::NoDotAndDotDot);
    // Populating from '/' lets index() below resolve any absolute path, not only paths under one
    // start folder.
    m_model->setRootPath(QStringLiteral("/"));

    m_view->setModel(m_model);
    // Column 0 holds the name; QFileSystemModel's other columns (size, type, date) are hidden, so
    // the tree shows names alone.
    for (int column = 1; column < m_model->columnCount(); ++column)
        m_view->hideColumn(column);
    m_view->header()->hide();
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setDragDropMode(QAbstractItemView::NoDragDrop);
    m_view->setDragEnabled(false);
    m_view->setAcceptDrops(false);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);

    m_path->setReadOnly(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_view);
    layout->addWidget(new QLabel(QStringLiteral("Folder:"), this));
    layout->addWidget(m_path);
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The view creates its selection model in setModel above, so this connection must come after
    // that call.
    connect(m_view->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { OnSelectionChanged(); });
    resize(480, 400);

    // When the start folder cannot be selected no currentChanged fires, so the path field and the
    // OK button are set here for the empty selection, which leaves OK disabled.
    if (!SelectFolder(startFolder))
        OnSelectionChanged();
}

bool CReadOnlyFolderChooser::SelectFolder(const std::string& folder)
{
    if (!IsAbsoluteFolder(folder))
        return false;
    // The model may give an invalid index for a path it cannot resolve; then the view is left as
    // it was and false is returned.
    const QModelIndex index = m_model->index(QString::fromStdString(folder));
    if (!index.isValid())
        return false;
    m_view->setCurrentIndex(index);
    m_view->scrollTo(index);
    return true;
}

std::string CReadOnlyFolderChooser::SelectedFolder() const
{
    const QModelIndex index = m_view->currentIndex();
    if (!index.isValid())
        return {};
    // WithTrailingSlash gives the '/'-terminated form that callers receive, so "/usr" comes back
    // as "/usr/".
    return WithTrailingSlash(m_model->filePath(index).toStdString());
}

void CReadOnlyFolderChooser::OnSelectionChanged()
{
    const std::string folder = SelectedFolder();
    m_path->setText(QString::fromStdString(folder));
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(IsAbsoluteFolder(folder));
}

void CReadOnlyFolderChooser::accept()
{
    // The folder may have gone since it was selected.
    if (!IsAbsoluteFolder(SelectedFolder())) {
        OnSelectionChanged();
        return;
    }
    QDialog::accept();
}

std::string ChooseFolderReadOnly(QWidget* parent, const std::string& startFolder)
{
    CReadOnlyFolderChooser chooser(parent, startFolder);
    if (chooser.exec() != QDialog::Accepted)
        return {};
    return chooser.SelectedFolder();
}

} // namespace ft
