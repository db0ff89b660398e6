/*
 * Shows the operator's messages and questions as modal Qt message boxes that share one title.
 */
#include "app/gui/operator_prompts.h"

#include <QMessageBox>

namespace drv::app::gui {
namespace {

const QString kTitle = QStringLiteral("DraveltoWS");

}  // namespace

void MessageBoxPrompts::information(QWidget* parent, const QString& text) {
  QMessageBox::information(parent, kTitle, text);
}

void MessageBoxPrompts::error(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, kTitle, text);
}

// No is the default button, and closing the box without choosing also counts as No.
bool MessageBoxPrompts::confirm(QWidget* parent, const QString& question) {
  return QMessageBox::question(parent, kTitle, question, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace drv::app::gui
