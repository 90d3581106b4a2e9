#pragma once

class QWidget;

namespace ft {

// Which settings dialog and about box are open, so that a second request brings the open one
// forward instead of opening another. Start-up owns it and hands it to the dialogs, which
// record themselves while they exist, and to the main dialog, which asks. Used on the dialog
// thread only.
class COpenDialogs {
public:
    enum Kind { kSettings, kAbout, kKindCount };

    // The open dialog of that kind, or null.
    QWidget* Find(Kind kind) const { return m_open[kind]; }
    void Opened(Kind kind, QWidget* dialog) { m_open[kind] = dialog; }
    // Forgets `dialog` only if it is the one recorded: a newer dialog of the kind stays.
    void Closed(Kind kind, QWidget* dialog);
    // Raises and activates the open dialog of that kind; false when none is open.
    bool BringForward(Kind kind) const;

private:
    QWidget* m_open[kKindCount] = {};
};

} // namespace ft
