#include "UxSheet.h"

#include <QPointer>

#include <utility>

namespace {

const QString kSessionName = QStringLiteral("uxSheetSession");

// Rides on the sheet as a child object, so the attachment ends with the sheet.
class SheetSession : public QObject {
 public:
  SheetSession(QWidget* sheet, QWidget* parentWindow, QWidget* previousParent,
               UxSheet::Completion completion)
      : QObject(sheet),
        parentWindow(parentWindow),
        previousParent(previousParent),
        completion(std::move(completion)) {
    setObjectName(kSessionName);
  }

  QPointer<QWidget> parentWindow;
  QPointer<QWidget> previousParent;
  UxSheet::Completion completion;
};

SheetSession* SessionOf(const QWidget* sheet) {
  if (!sheet) return nullptr;
  return static_cast<SheetSession*>(
      sheet->findChild<QObject*>(kSessionName, Qt::FindDirectChildrenOnly));
}

}  // namespace

bool UxSheet::Begin(QWidget* parentWindow, QWidget* sheet, Completion completion) {
  if (!parentWindow || !sheet || SessionOf(sheet)) return false;
  new SheetSession(sheet, parentWindow, sheet->parentWidget(), std::move(completion));

  // A window-modal window blocks only its parent window; the parent also keeps it above.
  sheet->hide();
  sheet->setParent(parentWindow, sheet->windowFlags() | Qt::Window);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->adjustSize();
  const QRect host = parentWindow->frameGeometry();
  QRect frame(QPoint(), sheet->size());
  frame.moveCenter(host.center());
  sheet->move(frame.topLeft());
  sheet->show();
  sheet->raise();
  sheet->activateWindow();
  return true;
}

QWidget* UxSheet::ParentOf(const QWidget* sheet) {
  SheetSession* session = SessionOf(sheet);
  return session ? session->parentWindow.data() : nullptr;
}

bool UxSheet::End(QWidget* sheet, int code) {
  SheetSession* session = SessionOf(sheet);
  if (!session) return false;
  Completion completion = std::move(session->completion);
  QWidget* previousParent = session->previousParent.data();
  QPointer<QWidget> host = session->parentWindow;
  delete session;

  sheet->hide();
  sheet->setWindowModality(Qt::NonModal);
  // Back to the owner it had before, so the parent window's end does not take the sheet along.
  sheet->setParent(previousParent, sheet->windowFlags() | Qt::Window);
  if (host) host->activateWindow();
  if (completion) completion(code);
  return true;
}
