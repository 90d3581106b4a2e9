#include "app/WizardBrowser.h"

#include "gui/PageAccessibility.h"
#include "gui/PageColourScheme.h"

#include "platform/Folders.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QOpenGLContext>
#include <iostream>
#include <memory>
#include <unistd.h>

// Qt's own setter of the context that every OpenGL context shares with (exported by Qt GUI);
// the application sets it at start only when asked to share contexts from the beginning.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace ft {

namespace {

// The browser engine draws through a context shared with the application's. Made here, when
// the engine is first needed, rather than at start, where it would load the whole OpenGL stack
// into an agent that may never show a page.
void EnsureSharedContext()
{
    if (QOpenGLContext::globalShareContext())
        return;
    auto* context = new QOpenGLContext(QCoreApplication::instance());
    context->create(); // without OpenGL the engine draws in software, through the same object
    qt_gl_set_global_share_context(context);
}

} // namespace

std::string DefaultBrowserModulePath()
{
    const std::string beside = ExecutableDir() + "libfreshtrack-browser.so";
    if (access(beside.c_str(), F_OK) == 0)
        return beside;
    // Installed: bin/freshtrack and lib/freshtrack/libfreshtrack-browser.so under one prefix.
    return ExecutableDir() + "../" FT_INSTALL_LIBDIR "/freshtrack/libfreshtrack-browser.so";
}

BrowserFactory BrowserModuleFactory(const std::string& modulePath)
{
    // Loaded once and kept for the life of the process: the engine does not unload.
    auto entry = std::make_shared<CreateWizardBrowserFn>(nullptr);
    return [modulePath, entry](const std::vector<std::string>& folders,
                               QWidget* parent) -> std::unique_ptr<IWizardBrowser> {
        if (!*entry) {
            // The engine reads its switches once, when it starts: the desktop's colour scheme and
            // whether a screen reader is on are taken as they are when the first page is shown.
            FollowDesktopColourScheme();
            FollowDesktopAccessibility();
            EnsureSharedContext();
            QLibrary module(QString::fromStdString(modulePath));
            module.setLoadHints(QLibrary::PreventUnloadHint);
            *entry = reinterpret_cast<CreateWizardBrowserFn>(module.resolve(kCreateWizardBrowserSymbol));
            if (!*entry) {
                std::cerr << "freshtrack: the page browser cannot be loaded: " << module.errorString().toStdString()
                          << std::endl;
                return nullptr;
            }
        }
        return std::unique_ptr<IWizardBrowser>((*entry)(&folders, parent));
    };
}

} // namespace ft
