#pragma once

#include <QApplication>
#include <QString>

#include <exception>
#include <vector>

class TForm;

// The application object: the forms, the event loop and the error box.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    void Initialize();
    void SetTitle(const QString& title);
    QString Title() const;

    // The first form created is the main form; closing it ends the program.
    template <class T> void CreateForm(T*& reference)
    {
        reference = new T;
        registerForm(reference);
    }
    TForm* MainForm() const { return m_mainForm; }

    // Shows the main form, runs the loop until the main form closes, then
    // destroys the forms.
    void Run();
    void Terminate();
    bool Terminated() const { return m_terminated; }

    // The window that owns a modal window or box about to open, and that the
    // window system keeps it above: the active window, or else the main form
    // once it is shown.
    static QWidget* ModalOwner();

    // The error box: critical icon, one OK button, empty caption, owned by
    // the active window, its text shown literally (never as markup); nothing
    // while the program is ending.
    static void ShowException(const QString& message);
    static QString ErrorBoxText(const QString& message);
    static void HandleException(const std::exception_ptr& error);

    // Runs a handler; an error that leaves it goes to the error box, so that
    // nothing escapes into Qt's event loop.
    template <class Handler> static void Guard(Handler&& handler)
    {
        try {
            handler();
        } catch (...) {
            HandleException(std::current_exception());
        }
    }

    bool notify(QObject* receiver, QEvent* event) override;

private:
    void registerForm(TForm* form);
    void loadToolkitTranslations();
    void takeIcon();
    void destroyForms();

    std::vector<TForm*> m_forms;
    TForm* m_mainForm = nullptr;
    bool m_terminated = false;
};

extern TApplication* Application;
