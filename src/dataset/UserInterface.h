#pragma once
// The user-interface services that shared code needs (modal message boxes, input
// focus), behind an interface so that the core carries no widget code and tests never
// block on a modal dialog. The program installs a Qt implementation; tests install a
// fake. Use from the UI thread only.

#include <QString>

namespace plat {

class Field;

enum class MessageIcon { Information, Warning, Error };

class UserInterface {
 public:
  virtual ~UserInterface() = default;
  // A modal message box with one OK button; returns when it is closed.
  virtual void messageBox(const QString &text, const QString &caption, MessageIcon icon) = 0;
  // Moves the input focus to the control that edits `field`; throws when there is none.
  virtual void focusField(Field &field) = 0;
};

// The installed implementation; throws std::logic_error when none is installed.
UserInterface &userInterface();
// Installs `ui` (not owned; null removes it) and returns the one it replaces.
UserInterface *setUserInterface(UserInterface *ui);

}  // namespace plat
