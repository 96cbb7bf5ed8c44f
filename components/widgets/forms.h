#pragma once

#include "controls.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QEventLoop;

// A window whose frame, border icons, position, colour, font density and first
// focus come from the form description. The values are typed: the setters
// that uic generates take them, so a misspelt value does not compile.
// The client area keeps the size given in the description.
class TForm : public QWidget {
    Q_OBJECT
    Q_PROPERTY(TFormBorderStyle BorderStyle READ borderStyle WRITE setBorderStyle)
    Q_PROPERTY(TBorderIcons BorderIcons READ borderIcons WRITE setBorderIcons)
    Q_PROPERTY(TPosition Position READ position WRITE setPosition)
    Q_PROPERTY(Graphics::TColor Color READ color WRITE setColor)
    Q_PROPERTY(int PixelsPerInch READ pixelsPerInch WRITE setPixelsPerInch)
    Q_PROPERTY(QString ActiveControl READ activeControl WRITE setActiveControl)
public:
    enum ModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };
    // fbsSingle and fbsDialog are fixed frames; only fbsSizeable can be resized.
    enum TFormBorderStyle { fbsSizeable, fbsSingle, fbsDialog };
    Q_ENUM(TFormBorderStyle)
    enum TBorderIcon { biSystemMenu = 0x1, biMinimize = 0x2, biMaximize = 0x4 };
    Q_DECLARE_FLAGS(TBorderIcons, TBorderIcon)
    Q_FLAG(TBorderIcons)
    // poScreenCenter centres the client area on the first showing only.
    enum TPosition { poDesigned, poScreenCenter };
    Q_ENUM(TPosition)

    explicit TForm(QWidget* parent = nullptr);

    TFormBorderStyle borderStyle() const { return m_borderStyle; }
    void setBorderStyle(TFormBorderStyle style);
    TBorderIcons borderIcons() const { return m_borderIcons; }
    void setBorderIcons(TBorderIcons icons);
    TPosition position() const { return m_position; }
    void setPosition(TPosition position) { m_position = position; }
    Graphics::TColor color() const { return m_color; }
    void setColor(Graphics::TColor color);
    // The density at which the description's point sizes were measured.
    int pixelsPerInch() const { return m_pixelsPerInch; }
    void setPixelsPerInch(int pixelsPerInch) { m_pixelsPerInch = pixelsPerInch; }
    QString activeControl() const { return m_activeControlName; }
    void setActiveControl(const QString& name) { m_activeControlName = name; }

    // Shows the form and runs a nested event loop until a modal result is
    // set; then hides the form and yields the result. The form stays above
    // the window that was active, as its transient.
    int ShowModal();
    void SetModalResult(int result);
    bool Modal() const { return m_modalLoop != nullptr; }
    // Ends a modal showing with mrCancel; closing the main form ends the program.
    void Close();

protected:
    // To be called when the description has been applied.
    void Loaded();

    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateWindowFlags();
    void keepClientSize();
    void sizeFontsInPixels();
    void findActiveControl();
    void trackDefaultButton();
    void focusChanged(QWidget* now);
    void takeFormTexts();
    void showFormTexts();
    void showScheme();

    // A text colour that the description gives a control, as given.
    struct FormText {
        QPointer<QWidget> widget;
        QPalette::ColorRole role;
        QColor colour;
    };

    TFormBorderStyle m_borderStyle = fbsSizeable;
    TBorderIcons m_borderIcons = TBorderIcons(biSystemMenu | biMinimize | biMaximize);
    TPosition m_position = poDesigned;
    Graphics::TColor m_color = Graphics::clBackground;
    bool m_colorGiven = false;
    std::vector<FormText> m_formTexts;
    bool m_schemePending = false;
    int m_pixelsPerInch = 96;
    QString m_activeControlName;
    QPointer<QWidget> m_activeControl;
    QPointer<TButton> m_defaultButton;
    bool m_shownBefore = false;
    int m_modalResult = mrNone;
    QEventLoop* m_modalLoop = nullptr;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TForm::TBorderIcons)
