#include "application.h"

#include "accessibility.h"
#include "codepage.h"
#include "dialogs.h"
#include "errorbox.h"
#include "errors.h"
#include "forms.h"
#include "held.h"
#include "thread.h"

#include <QDir>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    Application = this;
    setQuitOnLastWindowClosed(false);
    installAccessibleRoles();
    TColorDialog::keepToolkitSettingsInMemory();
}

TApplication::~TApplication()
{
    destroyForms();
    Application = nullptr;
}

void TApplication::destroyForms()
{
    // Waiting deliveries are let go first: their windows are about to go.
    Synchronizer::close();
    for (auto form = m_forms.rbegin(); form != m_forms.rend(); ++form)
        delete *form;
    m_forms.clear();
    m_mainForm = nullptr;
}

void TApplication::Initialize()
{
    Synchronizer::attach();
    // Where the forms' fonts are not installed, fonts of close metrics in
    // which every caption still fits its control.
    const QStringList fallbacks { "Liberation Sans", "Arimo", "DejaVu Sans Condensed", "DejaVu Sans" };
    QFont::insertSubstitutions("MS Sans Serif", fallbacks);
    QFont::insertSubstitutions("Microsoft Sans Serif", fallbacks);
    loadToolkitTranslations();
    takeIcon();
}

// The windows carry the executable's icon, as MAINICON on Windows: the sizes
// that its resources hold under :/icons.
void TApplication::takeIcon()
{
    QIcon icon;
    for (const QFileInfo& file : QDir(QStringLiteral(":/icons")).entryInfoList(QDir::Files))
        icon.addFile(file.filePath());
    if (!icon.isNull())
        setWindowIcon(icon);
}

// The toolkit's own dialogs stand for the system's, which speak the user's
// language; the program's own captions are fixed and are not translated.
void TApplication::loadToolkitTranslations()
{
    auto* translator = new QTranslator(this);
    if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(translator);
    else
        delete translator;
}

void TApplication::SetTitle(const QString& title) { setApplicationName(title); }

QString TApplication::Title() const { return applicationName(); }

void TApplication::registerForm(TForm* form)
{
    m_forms.push_back(form);
    if (!m_mainForm)
        m_mainForm = form;
}

void TApplication::Run()
{
    if (m_mainForm) {
        m_mainForm->show();
        // The new main window takes the keyboard, with the focus and its caret
        // where the form puts them, even where no window manager hands it over.
        m_mainForm->activateWindow();
    }
    exec();
    m_terminated = true;
    destroyForms();
}

void TApplication::Terminate()
{
    m_terminated = true;
    quit();
}

QWidget* TApplication::ModalOwner()
{
    if (QWidget* active = activeWindow())
        return active->window();
    // Without a window manager, or between two windows, nothing is active.
    TForm* main = Application ? Application->MainForm() : nullptr;
    return main && main->isVisible() ? main : nullptr;
}

QString TApplication::ErrorBoxText(const QString& message)
{
    const QByteArray ansi = CodePage::toAnsi(message);
    if (!ansi.isEmpty() && uchar(ansi.back()) > uchar('.'))
        return message + QLatin1Char('.');
    return message;
}

void TApplication::ShowException(const QString& message)
{
    if (Application && Application->Terminated())
        return;
    showErrorBox(ModalOwner(), ErrorBoxText(message));
}

void TApplication::HandleException(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception& exception) {
        ShowException(exception.message());
    } catch (const std::exception& exception) {
        ShowException(QString::fromLocal8Bit(exception.what()));
    } catch (...) {
        ShowException(QString());
    }
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    Held::observe(event);
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return true;
    }
}
