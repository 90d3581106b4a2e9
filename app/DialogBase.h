#pragma once
#include <QDialog>

#include <map>
#include <string>

class QAbstractButton;

namespace ft {

struct DialogTemplate;

// A dialog built from one of the program's templates: its controls are addressed by their
// numeric ids and a click on a button is routed by id to OnCommand.
class CDialogBase : public QDialog {
public:
    CDialogBase(int templateId, QWidget* parent = nullptr);
    ~CDialogBase() override;

    // The control with that id, or null.
    QWidget* Control(int id) const;
    template <class T>
    T* ControlAs(int id) const
    {
        return qobject_cast<T*>(Control(id));
    }
    int TemplateId() const { return m_templateId; }

    void SetControlText(int id, const std::string& text);
    std::string ControlText(int id) const;
    void EnableControl(int id, bool enable);
    void ShowControl(int id, bool show);

protected:
    // A button was pressed. The base ends the dialog for OK (1) and Cancel (2).
    virtual void OnCommand(int id);

private:
    void Build(const DialogTemplate& t);

    int m_templateId;
    std::map<int, QWidget*> m_controls;
};

} // namespace ft
