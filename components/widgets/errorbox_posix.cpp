#include "errorbox.h"

#include <QMessageBox>

void showErrorBox(QWidget* owner, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, QString(), QString(), QMessageBox::Ok, owner);
    // The message carries texts that the user typed: shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}
