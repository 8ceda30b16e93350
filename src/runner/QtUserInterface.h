#pragma once
// The program's user-interface services on Qt Widgets: modal message boxes, and input
// focus for the controls registered as editors of fields. UI thread only.

#include <QHash>
#include <QPointer>
#include <QWidget>

#include "dataset/UserInterface.h"

class QtUserInterface : public plat::UserInterface {
 public:
  void messageBox(const QString &text, const QString &caption, plat::MessageIcon icon) override;
  // Throws std::runtime_error when no live control edits the field.
  void focusField(plat::Field &field) override;

  // Registers `editor` as the control that edits `field` (forgotten when it is destroyed).
  void registerEditor(const plat::Field *field, QWidget *editor) { editors_[field] = editor; }

 private:
  QHash<const plat::Field *, QPointer<QWidget>> editors_;
};
