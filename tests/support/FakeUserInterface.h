#pragma once
// A user interface for tests: records message boxes and focus requests, never blocks.

#include <QString>
#include <vector>

#include "dataset/Field.h"
#include "dataset/UserInterface.h"

namespace testing_support {

class FakeUserInterface : public plat::UserInterface {
 public:
  struct Message {
    QString text, caption;
    plat::MessageIcon icon;
  };
  std::vector<Message> messages;
  std::vector<QString> focused;  // names of the fields that got the focus

  FakeUserInterface() : previous_(plat::setUserInterface(this)) {}
  ~FakeUserInterface() override { plat::setUserInterface(previous_); }

  void messageBox(const QString &text, const QString &caption, plat::MessageIcon icon) override {
    messages.push_back({text, caption, icon});
  }
  void focusField(plat::Field &field) override { focused.push_back(field.fieldName); }

 private:
  plat::UserInterface *previous_;
};

}  // namespace testing_support
