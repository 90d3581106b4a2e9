#include "gui/DialogBase.h"

#include "gui/ContextHelp.h"
#include "gui/HelpPresenter.h"
#include "platform/FileSystem.h"
#include "resources/DialogTemplates.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QIcon>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

#include <stdexcept>

namespace ft {

namespace {

QString Text(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QRect Pixels(const ControlTemplate& c)
{
    return QRect(DialogUnitsToPixelsX(c.x), DialogUnitsToPixelsY(c.y), DialogUnitsToPixelsX(c.width),
                 DialogUnitsToPixelsY(c.height));
}

// An icon control names its icon resource by number; without that resource it stays empty.
void ShowIcon(QLabel* label, const ControlTemplate& c)
{
    const QString resource = QStringLiteral(":/freshtrack/icons/%1.png").arg(Text(c.text));
    if (c.text.empty() || !QFile::exists(resource))
        return;
    const QPixmap pixmap = QIcon(resource).pixmap(Pixels(c).size());
    if (!pixmap.isNull())
        label->setPixmap(pixmap);
}

// An entry field or a list: unlike a button, it shows no text a reader could take as its name.
bool NeedsName(ControlKind kind)
{
    return kind == ControlKind::Edit || kind == ControlKind::PasswordEdit || kind == ControlKind::NumberEdit
        || kind == ControlKind::DropDownList;
}

} // namespace

QString WithoutMnemonic(const QString& text)
{
    static const QRegularExpression japanese(QStringLiteral("[(\uFF08]&[^&)\uFF09][)\uFF09]"));
    QString plain = text;
    plain.remove(japanese);
    QString out;
    for (qsizetype i = 0; i < plain.size(); ++i) {
        if (plain[i] == QLatin1Char('&')) {
            // "&&" is one literal ampersand; a single one marks the letter after it.
            if (i + 1 < plain.size() && plain[i + 1] == QLatin1Char('&')) {
                out += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        out += plain[i];
    }
    return out.trimmed();
}

CDialogBase::CDialogBase(int templateId, QWidget* parent) : QDialog(parent), m_templateId(templateId)
{
    const DialogTemplate* t = FindDialogTemplate(templateId);
    if (!t)
        throw std::invalid_argument("no dialog template " + std::to_string(templateId));
    Build(*t);
}

CDialogBase::~CDialogBase() = default;

void CDialogBase::Build(const DialogTemplate& t)
{
    setWindowTitle(Text(t.title));
    setFixedSize(DialogUnitsToPixelsX(t.width), DialogUnitsToPixelsY(t.height));
    QButtonGroup* radios = nullptr;
    QLabel* awaitingBuddy = nullptr;
    QGroupBox* previousGroup = nullptr;
    for (const ControlTemplate& c : t.controls) {
        QWidget* w = nullptr;
        switch (c.kind) {
        case ControlKind::Button:
        case ControlKind::DefaultButton: {
            auto* b = new QPushButton(Text(c.text), this);
            b->setAutoDefault(false);
            b->setDefault(c.kind == ControlKind::DefaultButton);
            const int id = c.id;
            connect(b, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
            w = b;
            break;
        }
        case ControlKind::Edit:
        case ControlKind::PasswordEdit:
        case ControlKind::NumberEdit: {
            auto* e = new QLineEdit(Text(c.text), this);
            if (c.kind == ControlKind::PasswordEdit)
                e->setEchoMode(QLineEdit::Password);
            if (c.kind == ControlKind::NumberEdit)
                e->setValidator(new QIntValidator(0, 99999, e));
            w = e;
            break;
        }
        case ControlKind::DropDownList: {
            auto* box = new QComboBox(this);
            box->addItems(Text(c.text).split(QLatin1Char('\n')));
            box->setCurrentIndex(-1);
            // The template's height includes the opened list; the closed box is one line.
            w = box;
            break;
        }
        case ControlKind::RadioButton: {
            auto* r = new QRadioButton(Text(c.text), this);
            if (c.groupStart || !radios)
                radios = new QButtonGroup(this);
            radios->addButton(r);
            const int id = c.id;
            connect(r, &QRadioButton::clicked, this, [this, id] { OnCommand(id); });
            w = r;
            break;
        }
        case ControlKind::CheckBox: {
            auto* box = new QCheckBox(Text(c.text), this);
            const int id = c.id;
            connect(box, &QCheckBox::clicked, this, [this, id] { OnCommand(id); });
            w = box;
            break;
        }
        case ControlKind::Static:
        case ControlKind::Icon: {
            auto* l = new QLabel(c.kind == ControlKind::Static ? Text(c.text) : QString(), this);
            l->setWordWrap(true);
            l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            if (c.kind == ControlKind::Icon)
                ShowIcon(l, c);
            w = l;
            break;
        }
        case ControlKind::GroupBox:
            w = new QGroupBox(Text(c.text), this);
            w->lower();
            break;
        case ControlKind::Browser:
            // The browser is put in place by the dialog that uses it; this keeps its room.
            w = new QWidget(this);
            break;
        }
        QRect r = Pixels(c);
        if (c.kind == ControlKind::DropDownList)
            r.setHeight(DialogUnitsToPixelsY(14));
        w->setGeometry(r);
        w->setVisible(c.visible);
        w->setEnabled(c.enabled);
        w->setProperty(kControlIdProperty, c.id);
        if (c.id >= 0)
            m_controls[c.id] = w;
        // A label's mnemonic moves to the control after it, as in the template's order.
        if (awaitingBuddy && c.kind != ControlKind::Static && c.kind != ControlKind::GroupBox) {
            awaitingBuddy->setBuddy(w);
            // Qt would name the field by the label with only its "&" taken out, which leaves
            // "(A)" of a Japanese label to be read out.
            if (NeedsName(c.kind))
                w->setAccessibleName(WithoutMnemonic(awaitingBuddy->text()));
            awaitingBuddy = nullptr;
        } else if (previousGroup && NeedsName(c.kind)) {
            // A field straight inside a group box is what the box's title is about; a screen
            // reader would otherwise find it nameless.
            w->setAccessibleName(WithoutMnemonic(previousGroup->title()));
        }
        if (c.kind == ControlKind::Static && c.text.find('&') != std::string::npos)
            awaitingBuddy = qobject_cast<QLabel*>(w);
        previousGroup = qobject_cast<QGroupBox*>(w);
    }
}

QWidget* CDialogBase::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void CDialogBase::SetControlText(int id, const std::string& text)
{
    QWidget* w = Control(id);
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(Text(text));
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(Text(text));
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(Text(text));
}

std::string CDialogBase::ControlText(int id) const
{
    QWidget* w = Control(id);
    QString text;
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        text = b->text();
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        text = e->text();
    else if (auto* l = qobject_cast<QLabel*>(w))
        text = l->text();
    return text.toStdString();
}

void CDialogBase::EnableControl(int id, bool enable)
{
    if (QWidget* w = Control(id))
        w->setEnabled(enable);
}

void CDialogBase::ShowControl(int id, bool show)
{
    if (QWidget* w = Control(id))
        w->setVisible(show);
}

void CDialogBase::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        HelpForFocus();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool CDialogBase::HelpForFocus()
{
    // The focus may sit in a part of a control (the edit of a combo box): help is for the control.
    for (QWidget* w = focusWidget(); w && w != this; w = w->parentWidget()) {
        bool ok = false;
        const int id = w->property(kControlIdProperty).toInt(&ok);
        if (ok)
            return OnHelpInfo(HelpInfo{HELPINFO_WINDOW, id, w});
    }
    return false;
}

CHelpPresenter* CDialogBase::HelpPresenterOf(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (const auto* dialog = dynamic_cast<const CDialogBase*>(w); dialog && dialog->m_helpPresenter)
            return dialog->m_helpPresenter;
    return nullptr;
}

bool CDialogBase::OnHelpInfo(const HelpInfo& info)
{
    if (info.iCtrlId < 1)
        return false;
    CHelpPresenter* presenter = HelpPresenter();
    if (!presenter)
        return false;
    const std::string helpFile = presenter->GetHelpFilePath();
    if (helpFile.empty())
        return false;
    // Without a help file there is no other help to fall back on.
    if (!IsRegularFile(helpFile))
        return false;
    const std::string popups = helpFile + "::/CONTEXT.TXT";
    const std::uint32_t ids[] = {static_cast<std::uint32_t>(info.iCtrlId), HelpTopic(m_templateId, info.iCtrlId), 0, 0};
    if (info.iContextType != HELPINFO_WINDOW)
        return true;
    return presenter->HtmlHelp(info.hItemHandle, popups, HH_TP_HELP_WM_HELP, ids) != nullptr;
}

void CDialogBase::OnCommand(int id)
{
    if (id == 1)
        accept();
    else if (id == 2)
        reject();
}

} // namespace ft
