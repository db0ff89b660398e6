/*
 * Lets the operator set or remove the daily closing time, with the schedule's file as the only
 * lasting state. The constructor fills the time field from the file or the clock, and the save and
 * cancel buttons then change the file after a confirmation. updateStatus reads the file again
 * after each attempt, so the status line shows what is stored and not what is typed. Messages and
 * questions go through the OperatorPrompts reference, and failures to write or delete end there as
 * error messages.
 */
#include "app/gui/auto_close_dialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/gui/operator_prompts.h"

namespace drv::app::gui {
namespace {

QString fromStd(const std::string& s) {
  return QString::fromStdString(s);
}

}  // namespace

// `clock` is not kept: it serves only to fill the field once, so the suggested time does not move
// while the dialog is open.
TfrmAutoClose::TfrmAutoClose(AutoCloseSchedule schedule, OperatorPrompts& prompts, LocalClock clock,
                             QWidget* parent)
    : QDialog(parent), schedule_(std::move(schedule)), prompts_(prompts) {
  setObjectName(QStringLiteral("TfrmAutoClose"));
  setWindowTitle(QStringLiteral("Otomatik Kapatma"));

  auto* group = new QGroupBox(QStringLiteral(" Otomatik Kapatma Bilgileri "), this);
  group->setObjectName(QStringLiteral("autoCloseGroup"));
  auto* label = new QLabel(QStringLiteral("Otomatik Kapanma Zamanı"), group);
  label->setObjectName(QStringLiteral("timeLabel"));
  timeField_ = new QLineEdit(group);
  timeField_->setObjectName(QStringLiteral("timeField"));
  timeField_->setMaximumWidth(110);
  status_ = new QLabel(group);
  status_->setObjectName(QStringLiteral("statusLine"));
  QFont bold = status_->font();
  bold.setBold(true);
  status_->setFont(bold);
  auto* grid = new QGridLayout(group);
  grid->addWidget(label, 0, 0);
  grid->addWidget(timeField_, 0, 1);
  // The empty third column takes the spare width, which keeps the field next to its label; the
  // status line spans all three columns because its texts are long.
  grid->setColumnStretch(2, 1);
  grid->addWidget(status_, 1, 0, 1, 3);

  saveButton_ = new QPushButton(QStringLiteral("Otomatik Kapatma Zamanı Ka&ydet"), this);
  saveButton_->setObjectName(QStringLiteral("saveButton"));
  saveButton_->setDefault(true);
  cancelButton_ = new QPushButton(QStringLiteral("Otomatik Kapatma İptal"), this);
  cancelButton_->setObjectName(QStringLiteral("cancelButton"));
  closeButton_ = new QPushButton(QStringLiteral("&Kapat"), this);
  closeButton_->setObjectName(QStringLiteral("closeButton"));
  // Push buttons in a dialog are auto-default and would take over Enter when focused. Turning that
  // off for these two leaves Enter with the save button.
  closeButton_->setAutoDefault(false);
  cancelButton_->setAutoDefault(false);
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(saveButton_);
  buttons->addWidget(cancelButton_);
  buttons->addStretch();
  buttons->addWidget(closeButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addLayout(buttons);
  resize(412, 154);

  connect(saveButton_, &QPushButton::clicked, this, &TfrmAutoClose::saveSchedule);
  connect(cancelButton_, &QPushButton::clicked, this, &TfrmAutoClose::cancelSchedule);
  connect(closeButton_, &QPushButton::clicked, this, &QDialog::reject);  // Escape does the same

  auto stored = schedule_.read();
  // With 17:30 stored the field shows that time. With no file, or one whose value cannot be read,
  // it shows the current time as a starting point, which is not stored until the operator saves.
  timeField_->setText(fromStd(formatTimeOfDay(stored && stored->time ? *stored->time : clock())));
  updateStatus();
}

// Each outcome, including a refusal and a failed write, ends in updateStatus. When the text cannot
// be read or the write fails, the field keeps what was typed so that it can be corrected or tried
// again.
void TfrmAutoClose::saveSchedule() {
  QString text = timeField_->text();
  auto t = parseTimeOfDay(text.toStdString());
  if (!t) {
    prompts_.error(this, QStringLiteral("HATA: ") + fromStd(invalidTimeText(text.toStdString())));
  } else {
    // The seconds are dropped before the question, so the operator confirms the time that will be
    // stored: 17:30:45 is asked, and saved, as 17:30:00.
    TimeOfDay wanted{t->hour, t->minute, 0};
    QString question = fromStd(formatTimeOfDay(wanted)) +
                       " zamanını otomatik kapatma zamanı olarak ayarlamak istiyor musunuz?";
    if (prompts_.confirm(this, question)) {
      try {
        // The field takes the time that save returned, and the message below is built from the
        // field, so this line has to come first.
        timeField_->setText(fromStd(formatTimeOfDay(schedule_.save(wanted))));
        prompts_.information(this, fromStd(scheduleSavedText(timeField_->text().toStdString())));
      } catch (const std::exception& e) {
        prompts_.error(this, QStringLiteral("HATA: ") + fromStd(e.what()));
      }
    }
  }
  updateStatus();
}

void TfrmAutoClose::cancelSchedule() {
  // With no file there is nothing to cancel, so no question is asked.
  if (!schedule_.active()) return;
  if (!prompts_.confirm(this, QStringLiteral("Otomatik kapatmayı iptal etmek istiyor musunuz?"))) return;
  try {
    schedule_.cancel();
  } catch (const std::exception& e) {
    prompts_.error(this, QStringLiteral("HATA: ") + fromStd(e.what()));
    // The deletion failed, so the status is read again from the file and the success message below
    // is skipped.
    updateStatus();
    return;
  }
  // Done before the message, so that the status line already shows the new state while the
  // operator reads it.
  updateStatus();
  prompts_.information(this, QString::fromUtf8(kScheduleCancelledText));
}

// Tells three cases apart: no file, a file with an unreadable value, and a file with a time. Red
// marks both cases in which a file exists, blue the one in which there is none.
void TfrmAutoClose::updateStatus() {
  auto stored = schedule_.read();
  if (!stored) {
    status_->setText(QStringLiteral("OTOMATİK KAPATMA YOK"));
    status_->setStyleSheet(QStringLiteral("color: blue;"));
  } else if (!stored->time) {
    // Such a file never closes the program: say so instead of showing a time that will not apply.
    status_->setText(QStringLiteral("OTOMATİK KAPATMA ZAMANI OKUNAMADI! Kapatma yapılmayacak."));
    status_->setStyleSheet(QStringLiteral("color: red;"));
  } else {
    // The stored time: a time typed but not saved is not what will apply.
    status_->setText(QStringLiteral("OTOMATİK KAPATMA AKTİF! Kapatma Zamanı : ") +
                     fromStd(formatTimeOfDay(*stored->time)));
    status_->setStyleSheet(QStringLiteral("color: red;"));
  }
}

}  // namespace drv::app::gui
