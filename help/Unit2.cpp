/*
 * Shows one of six memos and hides the other five; most button handlers only choose the memo, and
 * the last closes the window.
 */
#include "Unit2.h"

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent)
    : TForm(parent)
{
    setupUi(this);
    Loaded();
}

void TForm2::showSection(TMemo* section)
{
    for (TMemo* memo : { Memo1, Memo2, Memo3, Memo4, Memo5, Memo6 })
        memo->setVisible(memo == section);
}

void TForm2::Button1Click(QObject*) { showSection(Memo2); }
void TForm2::Button2Click(QObject*) { showSection(Memo3); }
void TForm2::Button3Click(QObject*) { showSection(Memo4); }
void TForm2::Button4Click(QObject*) { showSection(Memo5); }
void TForm2::Button5Click(QObject*) { showSection(Memo6); }
// Button1 to Button5 open Memo2 to Memo6; the first memo comes last.
void TForm2::Button6Click(QObject*) { showSection(Memo1); }
void TForm2::Button7Click(QObject*) { Close(); }
