#pragma once
#include <QDialog>

#include <map>
#include <string>

class QAbstractButton;
class QKeyEvent;

namespace ft {

class CHelpPresenter;
struct DialogTemplate;

// A control text as a screen reader should say it: without the mnemonic marker, "(&S)" as a
// whole (the Japanese style) or a single "&" ("&&" is a literal ampersand).
QString WithoutMnemonic(const QString& text);

// A dialog built from one of the program's templates: its controls are addressed by their
// numeric ids, a click on a button is routed by id to OnCommand, and F1 asks for the pop-up
// help of the control that has the focus.
class CDialogBase : public QDialog {
public:
    // What help is asked for: the kind of item (HELPINFO_WINDOW for a control), the control's
    // id from the template (-1 for none) and its widget.
    static constexpr int HELPINFO_WINDOW = 1;
    static constexpr int HELPINFO_MENUITEM = 2;
    struct HelpInfo {
        int iContextType = HELPINFO_WINDOW;
        int iCtrlId = -1;
        QWidget* hItemHandle = nullptr;
    };

    CDialogBase(int templateId, QWidget* parent = nullptr);
    ~CDialogBase() override;

    // The control with that id, or null.
    QWidget* Control(int id) const;
    template <class T>
    T* ControlAs(int id) const
    {
        return qobject_cast<T*>(Control(id));
    }

    void SetControlText(int id, const std::string& text);
    std::string ControlText(int id) const;
    void EnableControl(int id, bool enable);
    void ShowControl(int id, bool show);

    // Help for the control with the focus, as F1 asks for it; false when none was given.
    bool HelpForFocus();

    // Where help is shown: the presenter given to this dialog, else that of the dialog it was
    // opened over; null (no help) when there is none.
    void SetHelpPresenter(CHelpPresenter* presenter) { m_helpPresenter = presenter; }
    CHelpPresenter* HelpPresenter() const { return HelpPresenterOf(this); }
    // The presenter of the dialog `widget` is or lies in, looking up through its parents.
    static CHelpPresenter* HelpPresenterOf(const QWidget* widget);

protected:
    // A button was pressed. The base ends the dialog for OK (1) and Cancel (2).
    virtual void OnCommand(int id);
    // Help was asked for. The base shows the control's pop-up topic from the help file of the
    // dialog's presenter and answers whether it did.
    virtual bool OnHelpInfo(const HelpInfo& info);

    void keyPressEvent(QKeyEvent* event) override;

private:
    void Build(const DialogTemplate& t);

    int m_templateId;
    std::map<int, QWidget*> m_controls;
    CHelpPresenter* m_helpPresenter = nullptr;
};

} // namespace ft
