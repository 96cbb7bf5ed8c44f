/*
 * Declares a window whose button slots pass a memo to showSection, except the last, which closes
 * it.
 */
#pragma once

#include "controls.h"
#include "forms.h"

#include "ui_Form2.h"

// The help window: six sections, one visible at a time.
class TForm2 : public TForm, public Ui_Form2 {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

public slots:
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void Button4Click(QObject* Sender);
    void Button5Click(QObject* Sender);
    void Button6Click(QObject* Sender);
    void Button7Click(QObject* Sender);

private:
    void showSection(TMemo* section);
};

// Starts as null; the constructor does not set it.
extern TForm2* Form2;
