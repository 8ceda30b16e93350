/*
 * Shows message boxes that hold the caller until dismissed, and focuses the widget registered for
 * a field; a destroyed widget leaves a null QPointer, so it raises the same exception as a field
 * never registered.
 */
#include "runner/QtUserInterface.h"

#include <QMessageBox>
#include <stdexcept>

void QtUserInterface::messageBox(const QString &text, const QString &caption, plat::MessageIcon icon) {
  QMessageBox::Icon qtIcon = QMessageBox::Information;
  if (icon == plat::MessageIcon::Warning) qtIcon = QMessageBox::Warning;
  if (icon == plat::MessageIcon::Error) qtIcon = QMessageBox::Critical;
  QMessageBox box(qtIcon, caption, text, QMessageBox::Ok);
  box.exec();
}

void QtUserInterface::focusField(plat::Field &field) {
  const QPointer<QWidget> editor = editors_.value(&field);
  if (!editor) throw std::runtime_error("nenhum controle edita este campo");
  editor->setFocus(Qt::OtherFocusReason);
}
