#pragma once

#include <QPointer>
#include <QWidget>

class QEventLoop;

// A window whose frame, border icons, position and first focus come from the
// form description as dynamic properties:
//   BorderStyle   "fbsSingle" (fixed frame) or "fbsDialog" (dialog frame, fixed)
//   BorderIcons   "biSystemMenu,biMinimize": the title bar's buttons
//   Position      "poScreenCenter": client area centred on the first showing
//   ActiveControl object name of the control that has the focus at first
// The client area keeps the size given in the description.
class TForm : public QWidget {
    Q_OBJECT
public:
    enum ModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

    explicit TForm(QWidget* parent = nullptr);

    // Shows the form and runs a nested event loop until a modal result is
    // set; then hides the form and yields the result.
    int ShowModal();
    void SetModalResult(int result);
    bool Modal() const { return m_modalLoop != nullptr; }
    // Ends a modal showing with mrCancel; closing the main form ends the program.
    void Close();

protected:
    // To be called when the description has been applied: frame, icons,
    // size, and the spin edits' notification of their stored values.
    void Loaded();

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_shownBefore = false;
    int m_modalResult = mrNone;
    QEventLoop* m_modalLoop = nullptr;
};
