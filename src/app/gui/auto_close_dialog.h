// `TfrmAutoClose`: sets or cancels the daily auto-close (autoclose.ini).
#pragma once

#include <QDialog>

#include "app/auto_close.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace drv::app::gui {

class OperatorPrompts;

class TfrmAutoClose : public QDialog {
  Q_OBJECT

 public:
  // Shows the stored time, or the clock's time when none can be read. `prompts` must outlive it.
  TfrmAutoClose(AutoCloseSchedule schedule, OperatorPrompts& prompts, LocalClock clock,
                QWidget* parent = nullptr);

  // "Otomatik Kapatma Zamanı Ka&ydet": reads the field, asks, stores hour and minute.
  void saveSchedule();
  // "Otomatik Kapatma İptal": asks, then deletes the file. Does nothing without the file.
  void cancelSchedule();

  QLineEdit* timeField() const { return timeField_; }
  QLabel* statusLine() const { return status_; }

 private:
  void updateStatus();

  AutoCloseSchedule schedule_;
  OperatorPrompts& prompts_;
  QLineEdit* timeField_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPushButton* closeButton_ = nullptr;
};

}  // namespace drv::app::gui
