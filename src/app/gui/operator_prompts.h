// The message boxes the operator answers. The window asks through this interface so that tests
// can answer in its place.
#pragma once

#include <QString>

class QWidget;

namespace drv::app::gui {

class OperatorPrompts {
 public:
  virtual ~OperatorPrompts() = default;
  virtual void information(QWidget* parent, const QString& text) = 0;
  virtual void error(QWidget* parent, const QString& text) = 0;
  // A Yes/No question with the confirmation icon. Returns true iff the answer is Yes.
  virtual bool confirm(QWidget* parent, const QString& question) = 0;
};

// Modal message boxes titled with the program's name.
class MessageBoxPrompts : public OperatorPrompts {
 public:
  void information(QWidget* parent, const QString& text) override;
  void error(QWidget* parent, const QString& text) override;
  bool confirm(QWidget* parent, const QString& question) override;
};

}  // namespace drv::app::gui
